// Storage for the nodes below one top node, released all at once with it. Answers hold
// hundreds of small elements; taking them from a few blocks keeps parsing off the allocator.
#pragma once

#include <cstddef>
#include <memory>

namespace sorvik::core {

class CXMLNodePool {
  public:
    // The first block holds `firstBlockSlots` (within the pool's bounds); later ones double.
    explicit CXMLNodePool(size_t slotSize, size_t firstBlockSlots = 0);
    ~CXMLNodePool();
    CXMLNodePool(const CXMLNodePool&) = delete;
    CXMLNodePool& operator=(const CXMLNodePool&) = delete;

    // Room for one node, or null when no block can be had. Inline: a parse takes one per element.
    void* Take() {
        if (m_used == m_blockSlots && !AddBlock())
            return nullptr;
        return m_slots + m_slotSize * m_used++;
    }

  private:
    bool AddBlock();

    struct CBlock {
        std::unique_ptr<CBlock> previous;
        std::unique_ptr<std::byte[]> slots;
    };

    size_t m_slotSize;
    size_t m_firstBlockSlots;
    std::unique_ptr<CBlock> m_last;
    std::byte* m_slots = nullptr;  // the last block's
    size_t m_blockSlots = 0;
    size_t m_used = 0;
};

}  // namespace sorvik::core
