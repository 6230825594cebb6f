#pragma once
// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
// An attachment's own property heap held against its row in the message's attachment table,
// as a message's heap is held against its folder's row: the names the heap itself gives,
// whether the heap is another object's block (another attachment's, a folder's), and which
// object of the attachment's own tree can be its data where the heap cannot name it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "items/message_record.h"
#include "reader/disk/records.h"

namespace qv {

// An attachment text as the records keep it (UTF-16LE, a zero unit after it, never fewer
// bytes than a time field: see items/message_record.h), and read back.
std::uint8_t* AttachmentTextCopy(const std::u16string& s);
std::u16string AttachmentText(const std::uint8_t* p);

// What an attachment's table row said, before its own heap was decoded over it.
struct AttachmentRow {
    std::u16string strFileName;      // empty: none
    std::u16string strLongFileName;  // empty: none
    std::uint32_t nMethod = 0;
    std::uint64_t llSize = 0;
    std::uint32_t nSubnodeId = 0;
    std::uint8_t bHidden = 0;
    std::uint32_t nRenderingPosition = 0;
};

AttachmentRow RowOf(const AttachmentRecord& a);

// The names the table row put in a record, set aside while the attachment's own heap is
// decoded over it: the record then names what the heap itself names (its display name
// standing in for a long file name it lacks), which Contradicts holds against the row.
// Restore then leaves the record as the decoder alone would have left it: the row's name
// wherever the heap gives none, and the row's long name over the heap's display name.
// What is not put back is freed.
class RowNamesAside {
public:
    explicit RowNamesAside(AttachmentRecord& a);
    ~RowNamesAside();
    RowNamesAside(const RowNamesAside&) = delete;
    RowNamesAside& operator=(const RowNamesAside&) = delete;
    // bHeapLongName: the heap has a long file name of its own (0x3707 with a value).
    void Restore(AttachmentRecord& a, bool bHeapLongName);

private:
    std::uint8_t* m_pFileName;
    std::uint8_t* m_pLongFileName;
};

// Whether a heap decoded over the row (its own names only, see RowNamesAside) belongs to
// another object: another method, or names of its own of which none is a name of the row.
// Outlook writes the row from the attachment's own properties, so in a healthy file they
// agree (the size need not). A heap that names nothing has nothing to hold against the row.
bool Contradicts(const AttachmentRow& row, const AttachmentRecord& a);

// The row's name, size and method kept over a heap that is not believed. A heap of
// another object (bForeign) gives nothing of its own: its type, content id, path and
// inline data are that object's.
void KeepRow(const AttachmentRow& row, AttachmentRecord& a, bool bForeign);

// Whether a heap's rows hold a value of this property with data.
bool HeapHasValue(const PropRow* pRows, std::uint32_t nPropId);

// Whether a value that opens with these bytes is a metafile (WMF, placeable or not, or
// EMF): the rendering Outlook keeps beside an attachment's data to draw it, which is no
// attachment's data unless the attachment is itself a metafile.
bool LooksLikeMetafile(const std::uint8_t* p, std::size_t cb);

// Whether an attachment's record names a metafile (.wmf or .emf).
bool NamedAsMetafile(const AttachmentRecord& a);

}  // namespace qv
