// The RTF reader on untrusted RTF, for the preview and as a mail body, in both code-page
// settings; and the same bytes as a compressed-RTF stream whose decompressed text the
// reader then gets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "items/rtf/rtf_reader.h"
#include "reader/PstClass.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qv::rtf::ReadRtf(text, 1252);
    qv::rtf::ReadRtf(text, 65001);
    qv::rtf::ReadRtfBody(text, 1252);
    std::size_t cbText = 0;
    if (char* t = qv::PstClass::DecompressRtf(data, size, &cbText)) {
        qv::rtf::ReadRtf(std::string_view(t, cbText));
        qv::rtf::ReadRtfBody(std::string_view(t, cbText), 65001);
        std::free(t);
    }
    return 0;
}
