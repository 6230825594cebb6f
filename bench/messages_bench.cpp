// Times whole-message reads: every message node decoded with its attachment table and
// each attachment's own heap, and every attachment's data brought into a capture buffer.
//
//   qvbenchmessages FILE [setting]     setting: 0 none, 1 permute, 2 cyclic, 3 4 KB layout
//
// Compare with `pffexport -t OUT FILE` on the same file (it also writes the files).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <unistd.h>

#include "bench/bench_util.h"
#include "items/message_record.h"
#include "reader/PstClass.h"

using qvbench::Since;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: qvbenchmessages FILE [setting]\n");
        return 2;
    }
    qv::PstClass e;
    if (!qvbench::OpenWithSetting(e, argc, argv)) return 1;
    e.m_nFileType = 2;
    const qvbench::TempPath temp;
    if (temp.path.empty()) return 1;
    if (!e.LoadNodeBTree() || !e.m_fileTemp.Open(temp.path, qv::File::Mode::CreateReadWrite) ||
        !e.LoadBlockBTree())
        return 1;
    e.LoadNameToIdMap();
    e.LinkFolderTree();

    std::vector<std::uint8_t> capture(qv::PstClass::kMaxRtfRawSize);
    auto t0 = std::chrono::steady_clock::now();
    std::uint64_t cMessages = 0, cFailed = 0, cAttachments = 0, cbData = 0;
    for (const auto& n : e.m_vecNodes) {
        if ((n.nid & 0x1F) != 0x04) continue;
        ++cMessages;
        qv::MessageRecord* m = e.ReadMessageWithEntryId(n.nid);
        if (!m) {
            ++cFailed;
            continue;
        }
        for (qv::AttachmentRecord* a = m->pAttachments; a; a = a->pNext) {
            ++cAttachments;
            if (a->pData) {
                cbData += a->llDataSize;
                continue;
            }
            e.m_pCaptureBuffer = capture.data();
            e.m_cbCaptureBuffer = capture.size();
            e.m_bCaptureData = 1;
            if (e.ReadAttachmentData(e.m_ppNamedPropList, a, nullptr) == 1) cbData += a->llDataSize;
            e.m_bCaptureData = 0;
        }
        e.FreeMessage(m);
    }
    const double t = Since(t0);
    std::printf("%llu messages (%llu unreadable), %llu attachments, %llu bytes of data in %.3f s\n",
                static_cast<unsigned long long>(cMessages), static_cast<unsigned long long>(cFailed),
                static_cast<unsigned long long>(cAttachments),
                static_cast<unsigned long long>(cbData), t);
    return 0;
}
