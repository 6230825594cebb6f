#include <cstdlib>

#include "reader/PstClass.h"

namespace qv {

AppServices& DefaultAppServices() {
    static PlainAppServices services;
    return services;
}

PstClass::PstClass() : PstClass(false, true) {}

PstClass::PstClass(AnsiEngineTag) : PstClass(true, true) {}

PstClass::PstClass(AttachedReaderTag) : PstClass(false, false) {}

PstClass::PstClass(AnsiEngineTag, AttachedReaderTag) : PstClass(true, false) {}

PstClass::PstClass(bool bAnsiEngine, bool bTreeItemTable)
    : m_pServices(&DefaultAppServices()), m_bAnsiEngine(bAnsiEngine) {
    if (bTreeItemTable) m_mapTreeItemNode.reserve(50001);
    // The list exists and is empty: a cell holding a null head.
    m_ppNamedPropList = static_cast<NamedPropEntry**>(std::calloc(1, sizeof(NamedPropEntry*)));
    if (!m_ppNamedPropList) throw std::bad_alloc();
    // Every node record the readers copy from here starts with no links.
    m_nodeCurrent.iFirstChild = kNoLink;
    m_nodeCurrent.iParent = kNoLink;
    m_nodeCurrent.iNextSibling = kNoLink;
    for (const char16_t* label :
         {u"CATEGORIES:NONE", u"CATEGORIES:IMPORTANT", u"CATEGORIES:BUSINESS", u"CATEGORIES:PERSONAL",
          u"CATEGORIES:VACATION", u"CATEGORIES:MUST-ATTEND", u"CATEGORIES:TRAVEL-REQUIRED",
          u"CATEGORIES:NEEDS-PREPARATION", u"CATEGORIES:BIRTHDAY", u"CATEGORIES:ANNIVERSARY",
          u"CATEGORIES:PHONE-CALL"})
        m_vecCategoryLabels.emplace_back(label);
}

PstClass::~PstClass() {
    // A reader beside a source holds the source's named-property list: not ours to free.
    if (m_pIndexSource && m_ppNamedPropList) *m_ppNamedPropList = nullptr;
    if (m_ppNamedPropList) {
        if (*m_ppNamedPropList) FreeNamedPropList(*m_ppNamedPropList);
        std::free(m_ppNamedPropList);
        m_ppNamedPropList = nullptr;
    }
    // Files close themselves; the capture buffer belongs to its writer and the
    // temporary file's removal to the application's work folder.
}

int PstClass::FreeNamedPropList(NamedPropEntry* pHead) {
    // The lookup cache and the cached contents-table rows may point into this list.
    m_namedPropIndex.Reset();
    m_pContentsRows.reset();
    while (pHead) {
        NamedPropEntry* pNext = pHead->pNext;
        std::free(pHead->pValue);
        std::free(pHead);
        pHead = pNext;
    }
    return 1;
}

}  // namespace qv
