#pragma once
// Room reader/ltp/: heap-on-node, property and table contexts, the property walk, the named-property map.
// Helpers shared by the folder-name, record-key and summary readers: the heap of one
// block or of an XBLOCK's data blocks, subnode reads, and value texts.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reader/PstClass.h"
#include "reader/ltp/prop_scan.h"

namespace qv {

// The data blocks of an XBLOCK heap, kept alive for the ScanHeap that views them.
struct XBlockHeap {
    std::vector<std::vector<std::uint8_t>> blocks;
    ScanHeap heap;
};

// True for an XBLOCK or XXBLOCK (btype 1, cLevel 1 or 2) whose entry count is not a heap
// signature word.
bool IsHeapXBlock(const std::uint8_t* p, std::size_t cb);

// The data blocks of a heap's data tree, in order: those an XBLOCK lists, or those of the
// XBLOCKs an XXBLOCK lists (a heap of more blocks than one XBLOCK holds). Only as many
// entries as each block holds are read; an XXBLOCK child that cannot be read, or is no
// XBLOCK, gives no blocks. No more blocks than a heap id can name are listed, and a block
// named again gives kIndexSentinel at its later places (never found).
std::vector<std::uint64_t> HeapDataBids(PstClass& engine, const std::uint8_t* p, std::size_t cb);

// Reads the data blocks of a heap's data tree (see HeapDataBids) with ReadBlock. An
// unreadable block stays empty, so ids that point into it fail alone.
XBlockHeap LoadXBlockHeap(PstClass& engine, const std::uint8_t* pXBlock, std::size_t cb);

// A subnode reader over a node's subnode list; null when there is no list.
SubnodeReader MakeSubnodeReader(PstClass& engine, SubnodeEntry* pSubnodes);

// Text of a name: UTF-16LE up to the first zero character for PT_UNICODE, else 8-bit text
// in the ANSI code page up to the first zero byte, a byte it has no character for shown
// by its value rather than lost.
std::u16string ValueText(const std::uint8_t* p, std::size_t cb, std::uint16_t wType);

}  // namespace qv
