// Arrays of the POSIX runtime. A hidden 16-byte header precedes each descriptor; its last four
// bytes hold the element type, where Windows keeps it for arrays flagged FADF_HAVEVARTYPE.
#include <sorvik/automation.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "allocation_probe.h"
#include "values.h"

using namespace sorvik::runtime;

namespace {

constexpr USHORT kHaveVartype = 0x0080;
constexpr USHORT kOwningElements = FADF_BSTR | FADF_VARIANT | FADF_UNKNOWN | FADF_DISPATCH;
constexpr USHORT kStorageFlags = FADF_AUTO | FADF_STATIC | FADF_EMBEDDED | FADF_FIXEDSIZE;
constexpr size_t kHiddenHeader = 16;
constexpr UINT kMaxDims = 0xFFFF;
constexpr ULONG kMaxLocks = 0xFFFF;

uint8_t* BlockOf(SAFEARRAY* a) {
    return reinterpret_cast<uint8_t*>(a) - kHiddenHeader;
}

// Bounds are reached through a pointer: the descriptor declares one, but carries cDims of them.
SAFEARRAYBOUND* Bounds(SAFEARRAY* a) {
    return a->rgsabound;
}

SAFEARRAY* AllocateDescriptor(UINT dims) {
    const size_t size =
        kHiddenHeader + offsetof(SAFEARRAY, rgsabound) + size_t{dims} * sizeof(SAFEARRAYBOUND);
    if (SorvikTestAllocationFails())
        return nullptr;
    auto* block = static_cast<uint8_t*>(std::calloc(1, size));
    return block == nullptr ? nullptr : reinterpret_cast<SAFEARRAY*>(block + kHiddenHeader);
}

void FreeDescriptor(SAFEARRAY* a) {
    std::free(BlockOf(a));
}

void StoreVartype(SAFEARRAY* a, VARTYPE vt) {
    const uint32_t word = vt;
    std::memcpy(BlockOf(a) + kHiddenHeader - sizeof word, &word, sizeof word);
}

VARTYPE LoadVartype(SAFEARRAY* a) {
    uint32_t word;
    std::memcpy(&word, BlockOf(a) + kHiddenHeader - sizeof word, sizeof word);
    return static_cast<VARTYPE>(word);
}

USHORT FeaturesOf(VARTYPE vt) {
    switch (vt) {
        case VT_BSTR:
            return kHaveVartype | FADF_BSTR;
        case VT_VARIANT:
            return kHaveVartype | FADF_VARIANT;
        case VT_UNKNOWN:
            return kHaveVartype | FADF_UNKNOWN;
        case VT_DISPATCH:
            return kHaveVartype | FADF_DISPATCH;
        default:
            return kHaveVartype;
    }
}

// Elements over all given dimensions and their bytes; false when that does not fit in memory.
bool SizeData(const SAFEARRAYBOUND* bounds, UINT dims, ULONG elementSize, size_t* cells,
              size_t* bytes) {
    size_t n = 1;
    for (UINT k = 0; k < dims; ++k) {
        if (__builtin_mul_overflow(n, bounds[k].cElements, &n))
            return false;
    }
    *cells = n;
    return !__builtin_mul_overflow(n, elementSize, bytes);
}

size_t CellCount(SAFEARRAY* a) {
    size_t cells = 0, bytes = 0;
    SizeData(Bounds(a), a->cDims, a->cbElements, &cells, &bytes);
    return cells;
}

void* AllocateData(size_t bytes) {
    if (SorvikTestAllocationFails())
        return nullptr;
    return std::calloc(bytes == 0 ? 1 : bytes, 1);
}

void* CellPointer(SAFEARRAY* a, size_t cell) {
    return static_cast<uint8_t*>(a->pvData) + cell * a->cbElements;
}

// Copies one element into uninitialised storage; on failure the storage holds an empty value.
HRESULT CopyElement(USHORT features, ULONG size, const void* from, void* to) {
    if ((features & FADF_VARIANT) != 0) {
        auto* dest = static_cast<VARIANT*>(to);
        VariantInit(dest);
        return VariantCopy(dest, static_cast<VARIANT*>(const_cast<void*>(from)));
    }
    std::memcpy(to, from, size);
    if ((features & FADF_BSTR) != 0) {
        BSTR source, copy;
        std::memcpy(&source, from, sizeof source);
        const HRESULT hr = DuplicateString(source, &copy);
        std::memcpy(to, &copy, sizeof copy);
        return hr;
    }
    if ((features & (FADF_UNKNOWN | FADF_DISPATCH)) != 0) {
        IUnknown* unknown;
        std::memcpy(&unknown, from, sizeof unknown);
        AddRefInterface(unknown);
    }
    return S_OK;
}

// Frees what one element owns and leaves it empty.
void ReleaseElement(USHORT features, void* cell) {
    if ((features & kOwningElements) == 0)
        return;
    if ((features & FADF_VARIANT) != 0) {
        VariantClear(static_cast<VARIANT*>(cell));
        return;
    }
    void* pointer;
    std::memcpy(&pointer, cell, sizeof pointer);
    if ((features & FADF_BSTR) != 0)
        SysFreeString(static_cast<BSTR>(pointer));
    if ((features & (FADF_UNKNOWN | FADF_DISPATCH)) != 0) {
        ReleaseInterface(static_cast<IUnknown*>(pointer));
    }
    std::memset(cell, 0, sizeof pointer);
}

void ReleaseRange(SAFEARRAY* a, size_t first, size_t end) {
    if ((a->fFeatures & kOwningElements) == 0)
        return;  // plain data: nothing to walk
    for (size_t cell = first; cell < end; ++cell)
        ReleaseElement(a->fFeatures, CellPointer(a, cell));
}

std::atomic_ref<ULONG> Locks(SAFEARRAY* a) {
    return std::atomic_ref<ULONG>(a->cLocks);
}

bool IsLocked(SAFEARRAY* a) {
    return Locks(a).load() != 0;
}

// bounds[0] is the first dimension; the descriptor keeps them last dimension first.
SAFEARRAY* CreateArray(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds) {
    const ULONG size = ElementSize(vt);
    size_t cells = 0, bytes = 0;
    if (size == 0 || dims == 0 || dims > kMaxDims || bounds == nullptr)
        return nullptr;
    if (!SizeData(bounds, dims, size, &cells, &bytes))
        return nullptr;
    SAFEARRAY* a = AllocateDescriptor(dims);
    if (a == nullptr)
        return nullptr;
    a->pvData = AllocateData(bytes);
    if (a->pvData == nullptr) {
        FreeDescriptor(a);
        return nullptr;
    }
    a->cDims = static_cast<USHORT>(dims);
    a->fFeatures = FeaturesOf(vt);
    a->cbElements = size;
    for (UINT k = 0; k < dims; ++k)
        Bounds(a)[dims - 1 - k] = bounds[k];
    StoreVartype(a, vt);
    return a;
}

// indices[0] belongs to the first dimension, which varies fastest in memory.
bool CellOf(SAFEARRAY* a, const LONG* indices, size_t* cell) {
    size_t position = 0, stride = 1;
    for (UINT k = 0; k < a->cDims; ++k) {
        const SAFEARRAYBOUND& bound = Bounds(a)[a->cDims - 1 - k];
        const int64_t offset = int64_t{indices[k]} - bound.lLbound;
        if (offset < 0 || offset >= int64_t{bound.cElements})
            return false;
        position += static_cast<size_t>(offset) * stride;
        stride *= bound.cElements;
    }
    *cell = position;
    return true;
}

// The bound of a dimension counted from 1, as hosts number them.
SAFEARRAYBOUND* BoundOf(SAFEARRAY* a, UINT dim) {
    if (dim == 0 || dim > a->cDims)
        return nullptr;
    return &Bounds(a)[a->cDims - dim];
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) {
    return CreateArray(vt, dims, bounds);
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count) {
    const SAFEARRAYBOUND bound{count, lowerBound};
    return CreateArray(vt, 1, &bound);
}

// A null array is nothing to destroy, as with free().
HRESULT SafeArrayDestroy(SAFEARRAY* array) {
    if (array == nullptr)
        return S_OK;
    if (IsLocked(array))
        return DISP_E_ARRAYISLOCKED;
    ReleaseRange(array, 0, CellCount(array));
    std::free(array->pvData);
    FreeDescriptor(array);
    return S_OK;
}

// Only the last dimension changes; it is the slowest-varying one, so kept elements stay put.
HRESULT SafeArrayRedim(SAFEARRAY* array, SAFEARRAYBOUND* bound) {
    if (array == nullptr || bound == nullptr)
        return E_INVALIDARG;
    if (IsLocked(array))
        return DISP_E_ARRAYISLOCKED;
    size_t slice = 0, sliceBytes = 0, newCells = 0, newBytes = 0;
    SizeData(Bounds(array) + 1, array->cDims - 1u, array->cbElements, &slice, &sliceBytes);
    const size_t oldCells = slice * Bounds(array)[0].cElements;
    if (__builtin_mul_overflow(slice, bound->cElements, &newCells) ||
        __builtin_mul_overflow(newCells, array->cbElements, &newBytes)) {
        return E_OUTOFMEMORY;
    }
    if (newCells < oldCells)
        ReleaseRange(array, newCells, oldCells);
    void* data = SorvikTestAllocationFails()
                     ? nullptr
                     : std::realloc(array->pvData, newBytes == 0 ? 1 : newBytes);
    if (data == nullptr && newCells > oldCells)
        return E_OUTOFMEMORY;
    // A shrink that realloc refuses keeps the larger block, which is still valid.
    if (data != nullptr)
        array->pvData = data;
    if (newCells > oldCells) {
        std::memset(CellPointer(array, oldCells), 0, (newCells - oldCells) * array->cbElements);
    }
    Bounds(array)[0] = *bound;
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* array) {
    if (array == nullptr)
        return E_INVALIDARG;
    auto locks = Locks(array);
    ULONG n = locks.load();
    do {
        if (n >= kMaxLocks)
            return E_UNEXPECTED;
    } while (!locks.compare_exchange_weak(n, n + 1));
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array) {
    if (array == nullptr)
        return E_INVALIDARG;
    auto locks = Locks(array);
    ULONG n = locks.load();
    do {
        if (n == 0)
            return E_UNEXPECTED;
    } while (!locks.compare_exchange_weak(n, n - 1));
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
    if (array == nullptr || data == nullptr)
        return E_INVALIDARG;
    const HRESULT hr = SafeArrayLock(array);
    *data = SUCCEEDED(hr) ? array->pvData : nullptr;
    return hr;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
    return SafeArrayUnlock(array);
}

UINT SafeArrayGetDim(SAFEARRAY* array) {
    return array == nullptr ? 0 : array->cDims;
}

UINT SafeArrayGetElemsize(SAFEARRAY* array) {
    return array == nullptr ? 0 : array->cbElements;
}

// Only arrays that carry the hidden header know their type; one a host built by hand does not.
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
    if (array == nullptr || vt == nullptr)
        return E_INVALIDARG;
    if ((array->fFeatures & kHaveVartype) == 0)
        return E_INVALIDARG;
    *vt = LoadVartype(array);
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound) {
    if (array == nullptr || bound == nullptr)
        return E_INVALIDARG;
    const SAFEARRAYBOUND* b = BoundOf(array, dim);
    if (b == nullptr)
        return DISP_E_BADINDEX;
    *bound = b->lLbound;
    return S_OK;
}

// An empty dimension has its upper bound one below its lower bound.
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound) {
    if (array == nullptr || bound == nullptr)
        return E_INVALIDARG;
    const SAFEARRAYBOUND* b = BoundOf(array, dim);
    if (b == nullptr)
        return DISP_E_BADINDEX;
    *bound = static_cast<LONG>(int64_t{b->lLbound} + b->cElements - 1);
    return S_OK;
}

// value receives a copy and is treated as uninitialised: what it held is not freed.
HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* value) {
    if (array == nullptr || indices == nullptr || value == nullptr)
        return E_INVALIDARG;
    size_t cell = 0;
    if (!CellOf(array, indices, &cell))
        return DISP_E_BADINDEX;
    HRESULT hr = SafeArrayLock(array);
    if (FAILED(hr))
        return hr;
    hr = CopyElement(array->fFeatures, array->cbElements, CellPointer(array, cell), value);
    SafeArrayUnlock(array);
    return hr;
}

// Strings and interfaces are passed as the pointer itself, every other type by address.
HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value) {
    if (array == nullptr || indices == nullptr)
        return E_INVALIDARG;
    const USHORT features = array->fFeatures;
    const bool direct = (features & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH)) != 0;
    if (!direct && value == nullptr)
        return E_INVALIDARG;
    size_t cell = 0;
    if (!CellOf(array, indices, &cell))
        return DISP_E_BADINDEX;
    alignas(VARIANT) uint8_t fresh[sizeof(VARIANT)];
    HRESULT hr = CopyElement(features, array->cbElements, direct ? &value : value, fresh);
    if (FAILED(hr))
        return hr;
    hr = SafeArrayLock(array);
    if (FAILED(hr)) {
        ReleaseElement(features, fresh);
        return hr;
    }
    void* slot = CellPointer(array, cell);
    ReleaseElement(features, slot);
    std::memcpy(slot, fresh, array->cbElements);
    SafeArrayUnlock(array);
    return S_OK;
}

// A null array copies to a null array, which lets VariantCopy pass an array-less value on.
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy) {
    if (copy == nullptr)
        return E_INVALIDARG;
    *copy = nullptr;
    if (array == nullptr)
        return S_OK;
    const size_t cells = CellCount(array);
    SAFEARRAY* c = AllocateDescriptor(array->cDims);
    if (c == nullptr)
        return E_OUTOFMEMORY;
    c->pvData = AllocateData(cells * array->cbElements);
    if (c->pvData == nullptr) {
        FreeDescriptor(c);
        return E_OUTOFMEMORY;
    }
    std::memcpy(BlockOf(c), BlockOf(array), kHiddenHeader);
    c->cDims = array->cDims;
    c->fFeatures = array->fFeatures & ~kStorageFlags;
    c->cbElements = array->cbElements;
    std::memcpy(Bounds(c), Bounds(array), array->cDims * sizeof(SAFEARRAYBOUND));
    for (size_t cell = 0; cell < cells; ++cell) {
        const HRESULT hr = CopyElement(c->fFeatures, c->cbElements, CellPointer(array, cell),
                                       CellPointer(c, cell));
        if (FAILED(hr)) {
            SafeArrayDestroy(c);  // cells not yet reached are still zero, so empty
            return hr;
        }
    }
    *copy = c;
    return S_OK;
}
