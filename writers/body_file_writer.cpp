// The body text file: a UTF-16LE byte-order mark and the item's plain body, or, when it
// has none, its HTML body. The mark promises UTF-16, so an 8-bit HTML body is converted
// from its code page first; a reader that trusts the mark then shows the right text.
#include <string>

#include "items/message_record.h"
#include "platform/text.h"
#include "reader/PstClass.h"
#include "writers/writer_util.h"

namespace qv {

int PstClass::WriteBodyFile(MessageRecord* pMsg, const std::filesystem::path& path) {
    std::string out = "\xFF\xFE";
    const MessageEnvelope* pEnv = pMsg ? pMsg->pEnvelope : nullptr;
    const text::ItemCodePageScope codePage(pMsg ? pMsg->nTextCodePage : 0);
    try {
        if (pEnv && pEnv->pPlainBody && pEnv->llPlainBodySize != 0) {
            if (HasAnsiText()) {
                out += text::ToUtf16Le(RecordText(pEnv->pPlainBody));  // 8-bit in ANSI files
            } else {
                out.append(reinterpret_cast<const char*>(pEnv->pPlainBody),
                           static_cast<std::size_t>(pEnv->llPlainBodySize));
            }
        } else if (pEnv && pEnv->pHtmlBody && pEnv->llHtmlBodySize != 0) {
            const unsigned cp = pEnv->nInternetCodepage ? pEnv->nInternetCodepage : text::TextCodePage();
            const std::string_view html(reinterpret_cast<const char*>(pEnv->pHtmlBody),
                                        static_cast<std::size_t>(pEnv->llHtmlBodySize));
            out += text::ToUtf16Le(text::Decode(html, cp));
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return wr::WriteWholeFile(path, out, false) ? 1 : 0;
}

}  // namespace qv
