// Room tests/writers/save/: the save job.
// One attachment is one attachment in every form: a message whose subnode list names one
// attachment object hundreds of times holds the same attachments in its .eml, MBOX and .msg
// and as files; an attachment that is not written as a file is counted and logged with
// its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/app_services.h"
#include "platform/text.h"
#include "reader/PstClass.h"
#include "tests/fixtures/ost_builder.h"
#include "tests/writers/save/save_test_util.h"
#include "tests/writers/writer_test_util.h"
#include "writers/save/save_job.h"

namespace {

using qv::PstClass;
namespace save = qv::save;
namespace fs = std::filesystem;
namespace text = qv::text;

struct FormsBox : qvw::BuiltMailbox {
    bool Open(const qvfix::Model& m, const std::function<bool(qvfix::BuiltFile&)>& damage) {
        file = qvfix::Build(m, {});
        return damage(file) && OpenBuilt();
    }
    save::SaveResult SaveInbox(save::Format f, const fs::path& out, std::vector<std::u16string>& log) {
        struct Host : save::ISaveHost {
            std::vector<std::u16string>& log;
            explicit Host(std::vector<std::u16string>& l) : log(l) {}
            bool IsProcessRunning() override { return true; }
            void Status(const std::u16string&) override {}
            void Log(const std::u16string& line) override { log.push_back(line); }
            void SetProgressRange(std::int64_t, std::int64_t) override {}
            void SetProgressPos(std::int64_t) override {}
        } host(log);
        save::SaveRequest req;
        req.format = f;
        req.outputParent = out;
        req.strMailboxName = u"box.ost";
        req.strTimeText = "2026-01-02 03-04-05";
        req.bAttachmentsAsFiles = true;
        save::SaveFolder folder;
        folder.path.push_back({e.FindNodeNumber(file.map.folderNids.at(0)).value_or(-1), u"Inbox"});
        folder.llNode = folder.path.back().llKey;
        req.folders = {folder};
        return save::RunSave(e, req, host);
    }
};

qvfix::Bytes FormsPattern(std::size_t n, std::uint8_t seed) {
    qvfix::Bytes v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 11 + seed + i / 241);
    return v;
}

std::size_t CountOf(const std::string& hay, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

// The attachments an item's saved form holds: the parts of an .eml or MBOX message after
// its body (one part: its text), the attachment storages of a .msg.
std::size_t AttachmentsIn(save::Format f, const std::string& bytes) {
    if (f != save::Format::Msg) {
        const std::string key = "boundary=\"";
        const std::size_t at = bytes.find(key);
        if (at == std::string::npos) return 0;
        const std::string boundary = bytes.substr(at + key.size(), bytes.find('"', at + key.size()) - at - key.size());
        // Every delimiter line but the closing one opens a part (MBOX ends its lines in LF).
        const std::size_t cParts = CountOf(bytes, "\n--" + boundary) - CountOf(bytes, "\n--" + boundary + "--");
        return cParts > 0 ? cParts - 1 : 0;
    }
    std::string name;
    for (const char c : std::string("__attach_version1.0_#")) name += std::string{c, '\0'};
    return CountOf(bytes, name);
}

struct SavedForm {
    std::string item;                        // the item's file (the mbox file)
    std::vector<std::string> attachments;    // the attachment files' bytes, by name
};

SavedForm Saved(const fs::path& root) {
    SavedForm out;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& p : files) {
        const bool bAttachment = p.parent_path().filename().string().ends_with(" attachments") ||
                                 p.parent_path().parent_path().filename().string().ends_with(" attachments");
        if (bAttachment)
            out.attachments.push_back(p.filename().string() + "|" + qvw::ReadAll(p));
        else
            out.item += qvw::ReadAll(p);
    }
    return out;
}

const save::Format kForms[] = {save::Format::Eml, save::Format::Mbox, save::Format::Msg};

TEST(AttachmentForms, OneObjectIsOneAttachmentInEveryForm) {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    auto mail = qvfix::Mail(u"Repeated", u"Body.");
    mail.attachments.push_back({u"once.bin", FormsPattern(5000, 4), nullptr, u"", u"", {}});
    mail.attachments.push_back({u"second.txt", {'o', 'k'}, nullptr, u"", u"", {}});
    inbox.messages.push_back(mail);
    std::vector<std::string> healthyFiles;
    {
        FormsBox healthy;
        ASSERT_TRUE(healthy.Open(m, [](qvfix::BuiltFile&) { return true; }));
        qvw::TempDir out;
        std::vector<std::u16string> log;
        const save::SaveResult r = healthy.SaveInbox(save::Format::Eml, out.Path(), log);
        EXPECT_EQ(r.cAttachmentsNotSaved, 0);
        healthyFiles = Saved(r.outputFolder).attachments;
        ASSERT_EQ(healthyFiles.size(), 2u);
    }
    for (const bool bOtherIds : {false, true}) {
        FormsBox box;
        ASSERT_TRUE(box.Open(m, [&](qvfix::BuiltFile& f) {
            return qvfix::RepeatFirstAttachment(f, f.map.messageNids.at(0), 300, bOtherIds);
        }));
        for (const save::Format f : kForms) {
            SCOPED_TRACE(std::string(save::FormatName(f)) + (bOtherIds ? " other ids" : " its own id"));
            qvw::TempDir out;
            std::vector<std::u16string> log;
            const save::SaveResult r = box.SaveInbox(f, out.Path(), log);
            EXPECT_EQ(r.cSaved, 1);
            EXPECT_EQ(r.cAttachmentsNotSaved, 0);
            const SavedForm saved = Saved(r.outputFolder);
            EXPECT_EQ(AttachmentsIn(f, saved.item), 2u);
            EXPECT_EQ(saved.attachments, healthyFiles);
        }
    }
}

// An attachment whose data is lost with its heap (zeroed; its own tree keeps only its
// rendering) is named in the item and not written as a file: it is counted, and its log
// line and the end text say why.
TEST(AttachmentForms, AttachmentNotSavedIsCountedWithItsReason) {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    auto mail = qvfix::Mail(u"Picture", u"Body.");
    qvfix::Bytes wmf = FormsPattern(6000, 3);
    const std::uint8_t placeable[] = {0xD7, 0xCD, 0xC6, 0x9A};
    std::copy(std::begin(placeable), std::end(placeable), wmf.begin());
    qvfix::Attachment png{u"green.png", FormsPattern(100, 9), nullptr, u"image/png", u"", {}};
    png.props.push_back(qvfix::PBinary(0x3709, wmf));
    mail.attachments.push_back(png);
    mail.attachments.push_back({u"second.txt", {'o', 'k'}, nullptr, u"", u"", {}});
    inbox.messages.push_back(mail);
    FormsBox box;
    ASSERT_TRUE(box.Open(m, [](qvfix::BuiltFile& f) {
        for (const qvfix::SubnodeInfo& e : qvfix::SubnodeEntries(f, f.map.messageNids.at(0)))
            if ((e.nid & 0x1F) == 0x05) {
                const qvfix::BlockInfo* b = f.map.FindBlock(e.bidData);
                if (!b) return false;
                qvfix::ZeroRange(f.bytes, b->offset, b->storedSize);
                return true;
            }
        return false;
    }));
    for (const save::Format f : kForms) {
        SCOPED_TRACE(save::FormatName(f));
        qvw::TempDir out;
        std::vector<std::u16string> log;
        const save::SaveResult r = box.SaveInbox(f, out.Path(), log);
        EXPECT_EQ(r.cSaved, 1);
        EXPECT_EQ(r.cAttachmentsNotSaved, 1);
        EXPECT_EQ(r.cAttachmentsNotSavedBy[static_cast<std::size_t>(save::NotSaved::NoReadableData)], 1);
        const SavedForm saved = Saved(r.outputFolder);
        EXPECT_EQ(AttachmentsIn(f, saved.item), 2u);  // the one without data keeps its place
        ASSERT_EQ(saved.attachments.size(), 1u);
        EXPECT_EQ(saved.attachments[0], "second.txt|ok");
        const auto lines = std::count_if(log.begin(), log.end(), [](const std::u16string& l) {
            return l.starts_with(u"Attachment \"green.png\" of Inbox/") && l.ends_with(u" not saved: no readable data.");
        });
        EXPECT_EQ(lines, 1);
        const std::string end = text::ToUtf8(r.strEndText);
        EXPECT_EQ(end.rfind("Saving finished with errors. 1 saved, 0 not saved, 1 attachments not saved in ", 0), 0u)
            << end;
        EXPECT_NE(end.find(". 1 attachment not saved: 1 no readable data."), std::string::npos) << end;
    }
}

}  // namespace
