// Room reader/ndb/: the node and block layer: file, header, detection, alignment, B-trees, blocks, data and subnode trees.
// Readers that work beside another engine: a parallel
// export gives each thread its own engine, attached to the one that scanned the file, so
// no buffer or file position is shared while the large indexes are not copied.
#include <cstring>

#include "reader/PstClass.h"

namespace qv {

void PstClass::PrepareSharedReads() {
    // Both lookups are built on first use; readers beside this engine must find them
    // built, since they never change the source.
    FindNodeNumber(0);
    if (m_llBlockRecordCount > 1) m_blockRecordView.Follow(m_fileTemp, m_llBlockRecordCount - 1, true);
    // Carved heaps: the readers find their XBLOCKs' data blocks in this engine's map, so
    // the search one reader alone would make on its first miss is made now. A file error
    // leaves the map as it is: the readers then skip what it lacks.
    try {
        SearchCarvedBlocks();
    } catch (const FileError&) {
    } catch (const std::bad_alloc&) {
    }
}

bool PstClass::AttachToSource(const PstClass& source) {
    if (&source == this || source.m_pIndexSource) return false;
    if (!OpenFile(source.m_fileOst.Path())) return false;
    m_pIndexSource = &source;
    std::memcpy(m_header, source.m_header, sizeof m_header);
    m_llAdjustment = source.m_llAdjustment;
    m_llFileSize = source.m_llFileSize;
    m_b4KPages = source.m_b4KPages;
    m_nFileType = source.m_nFileType.load();
    m_bNonEnglishSupport = source.m_bNonEnglishSupport.load();
    m_nCryptSetting = source.m_nCryptSetting.load();
    m_bEmlPlainTextBody = source.m_bEmlPlainTextBody.load();
    m_pathWorkFolder = source.m_pathWorkFolder;
    m_storeRecordKey = source.m_storeRecordKey;
    m_nStoreCodePage = source.m_nStoreCodePage;
    m_nFolderNameCodePage = source.m_nFolderNameCodePage;
    m_nidStoreWastebasket = source.m_nidStoreWastebasket;
    m_llBlockRecordCount = source.m_llBlockRecordCount;
    m_llNodeCount = source.m_llNodeCount;
    m_llDeletedItemsIndex = source.m_llDeletedItemsIndex;
    m_pServices = source.m_pServices;
    // The list stays the source's: the destructor lets go of it without freeing.
    if (*m_ppNamedPropList) FreeNamedPropList(*m_ppNamedPropList);
    *m_ppNamedPropList = *source.m_ppNamedPropList;
    m_namedPropIndex.Reset();
    m_bLeaveOutUnmappedNames = source.m_bLeaveOutUnmappedNames;
    m_bNameMapIncomplete = source.m_bNameMapIncomplete;
    return true;
}

}  // namespace qv
