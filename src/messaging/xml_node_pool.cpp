#include "messaging/xml_node_pool.h"

#include <algorithm>
#include <new>

namespace sorvik::core {

namespace {

// Blocks double from a handful of slots, so a request's few nodes take one small block, and stop
// growing well below the size at which the allocator maps pages of its own.
constexpr size_t kFirstBlockSlots = 8;
constexpr size_t kLargestBlockSlots = 512;

}  // namespace

CXMLNodePool::CXMLNodePool(size_t slotSize, size_t firstBlockSlots)
    : m_slotSize(slotSize),
      m_firstBlockSlots(std::clamp(firstBlockSlots, kFirstBlockSlots, kLargestBlockSlots)) {}

// The blocks form a chain; unlinking them one by one keeps a long chain off the stack.
CXMLNodePool::~CXMLNodePool() {
    while (m_last != nullptr)
        m_last = std::move(m_last->previous);
}

bool CXMLNodePool::AddBlock() {
    const size_t slots =
        m_last == nullptr ? m_firstBlockSlots : std::min(2 * m_blockSlots, kLargestBlockSlots);
    std::unique_ptr<CBlock> block(new (std::nothrow) CBlock);
    if (block == nullptr)
        return false;
    block->slots.reset(new (std::nothrow) std::byte[slots * m_slotSize]);
    if (block->slots == nullptr)
        return false;
    block->previous = std::move(m_last);
    m_last = std::move(block);
    m_slots = m_last->slots.get();
    m_blockSlots = slots;
    m_used = 0;
    return true;
}

}  // namespace sorvik::core
