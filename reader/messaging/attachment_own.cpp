// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
// An attachment's own property heap held against its table row (see attachment_own.h).
#include "reader/messaging/attachment_own.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/byte_reader.h"
#include "platform/text.h"

namespace qv {

std::uint8_t* AttachmentTextCopy(const std::u16string& s) {
    const std::string bytes = text::ToUtf16Le(s);
    const std::size_t cb = std::max<std::size_t>(bytes.size() + 2, 8);
    auto* p = static_cast<std::uint8_t*>(std::calloc(cb, 1));
    if (!p) throw std::bad_alloc();
    std::memcpy(p, bytes.data(), bytes.size());
    return p;
}

std::u16string AttachmentText(const std::uint8_t* p) {
    if (!p) return {};
    std::size_t n = 0;
    while (p[2 * n] != 0 || p[2 * n + 1] != 0) ++n;
    return text::FromUtf16Le(p, 2 * n);
}

AttachmentRow RowOf(const AttachmentRecord& a) {
    return {AttachmentText(a.pFileName), AttachmentText(a.pLongFileName), a.nAttachMethod, a.llDataSize,
            a.nSubnodeId,                a.bHidden,                         a.nRenderingPosition};
}

RowNamesAside::RowNamesAside(AttachmentRecord& a) : m_pFileName(a.pFileName), m_pLongFileName(a.pLongFileName) {
    a.pFileName = nullptr;
    a.pLongFileName = nullptr;
}

RowNamesAside::~RowNamesAside() {
    std::free(m_pFileName);
    std::free(m_pLongFileName);
}

void RowNamesAside::Restore(AttachmentRecord& a, bool bHeapLongName) {
    if (!a.pFileName) std::swap(a.pFileName, m_pFileName);
    // The display name stands in for a long file name only while the record has none: a
    // long name of the row holds over it, as it does when the heap is decoded over the row.
    if (!a.pLongFileName || (m_pLongFileName && !bHeapLongName)) std::swap(a.pLongFileName, m_pLongFileName);
}

bool Contradicts(const AttachmentRow& row, const AttachmentRecord& a) {
    if (row.nMethod != 0 && row.nMethod != a.nAttachMethod) return true;
    const std::u16string shortName = AttachmentText(a.pFileName), longName = AttachmentText(a.pLongFileName);
    if (shortName.empty() && longName.empty()) return false;
    for (const std::u16string* name : {&row.strFileName, &row.strLongFileName})
        if (!name->empty() && *name != shortName && *name != longName) return true;
    return false;
}

void KeepRow(const AttachmentRow& row, AttachmentRecord& a, bool bForeign) {
    if (bForeign) {
        for (std::uint8_t** p : {&a.pMimeTag, &a.pContentId, &a.pPathName, &a.pData}) {
            std::free(*p);
            *p = nullptr;
        }
        std::free(a.pFileName);
        a.pFileName = row.strFileName.empty() ? nullptr : AttachmentTextCopy(row.strFileName);
        std::free(a.pLongFileName);
        a.pLongFileName = nullptr;
        const std::u16string& name = row.strLongFileName.empty() ? row.strFileName : row.strLongFileName;
        if (!name.empty()) a.pLongFileName = AttachmentTextCopy(name);
        a.nSubnodeId = row.nSubnodeId;
        a.bHidden = row.bHidden;
        a.nRenderingPosition = row.nRenderingPosition;
        a.nMimeSequence = 0;
    }
    if (row.nMethod != 0) a.nAttachMethod = row.nMethod;
    if (!a.pData) a.llDataSize = row.llSize;
}

bool HeapHasValue(const PropRow* pRows, std::uint32_t nPropId) {
    for (const PropRow* r = pRows; r; r = r->pNext)
        for (std::uint32_t i = 0; r->ppValues && i < r->cValues; ++i)
            if (const PropValue* v = r->ppValues[i]; v && v->ulPropId == nPropId && v->pData) return true;
    return false;
}

bool LooksLikeMetafile(const std::uint8_t* p, std::size_t cb) {
    const ByteReader r(p, cb);
    // A placeable WMF opens with its key; a plain one with its header: type 1 (memory) or
    // 2 (disk), a header of 9 words, version 1.0 or 3.0.
    if (r.U32(0) == 0x9AC6CDD7u) return true;
    const auto type = r.U16(0), words = r.U16(2), version = r.U16(4);
    if (type && words && version && (*type == 1 || *type == 2) && *words == 9 && (*version == 0x0100 || *version == 0x0300))
        return true;
    // EMF: its header record (type 1) carries " EMF" at byte 40.
    return r.U32(0) == 1u && r.U32(40) == 0x464D4520u;
}

bool NamedAsMetafile(const AttachmentRecord& a) {
    for (const std::uint8_t* p : {a.pLongFileName, a.pFileName}) {
        std::u16string name = AttachmentText(p);
        if (name.size() < 4) continue;
        std::u16string ext = name.substr(name.size() - 4);
        for (char16_t& c : ext)
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (ext == u".wmf" || ext == u".emf") return true;
    }
    return false;
}

}  // namespace qv
