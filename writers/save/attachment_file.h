#pragma once
// One attachment of a recovered item as a file of its own, through the engine's
// attachment saver: the raw bytes, or for an embedded item its .eml, .vcf or .ics text.
// The file appears whole under its final name or not at all (a temporary name in its
// folder first, then a rename).
#include <cstdint>
#include <filesystem>
#include <string>

#include "writers/save/save_job.h"

namespace qv {
class PstClass;
}

namespace qv::save {

struct AttachmentFile {
    std::filesystem::path path;  // the file written; empty on failure
    std::u16string strReason;    // why nothing was written
};

// Attachment n (from 1, in the item's record order) of the item, at target. An embedded
// item takes the extension of what it is: target's own extension when it is .eml, .vcf
// or .ics is replaced, any other is kept and the extension appended. bReplace: the user
// agreed to replace target itself (a changed name never replaces anything).
AttachmentFile SaveAttachmentAs(qv::PstClass& engine, const SaveItem& item, std::int32_t n,
                                 const std::filesystem::path& target, bool bReplace);

// The same as a new file named after the attachment (cleaned) in a new folder of its own
// inside folder, so that it never meets another file: for opening it with the desktop's
// program.
AttachmentFile SaveAttachmentCopy(qv::PstClass& engine, const SaveItem& item, std::int32_t n,
                                  const std::filesystem::path& folder, std::u16string_view name);

}  // namespace qv::save
