#pragma once
// The damaged parts of an item, as one list of words that the preview, the save's log and
// ostscan all show: read from the record's damage fields, never from the file again.
#include <string>
#include <vector>

#include "items/message_record.h"

namespace qv {

// True when the item, or one of its attachments, came (partly) from damaged blocks or
// lost attachments to them.
bool HasDamagedParts(const MessageRecord& msg);

// The damaged parts in a fixed order, e.g. "properties lost" (the item's own property
// block lost, its envelope taken from its folder's row or left out), "properties" (its own
// block kept though it fails its check), "folder's contents table", "plain-text body", "HTML body",
// "RTF body", "recipient table", "attachment table", "subnode list", "named fields",
// "attachment \"report.pdf\"", "2 attachments unreadable"; UTF-8, empty for a whole item.
std::vector<std::string> DamagedPartNames(const MessageRecord& msg);

// The same joined with ", ", for one log or warning line.
std::string DamagedPartsText(const MessageRecord& msg);

}  // namespace qv
