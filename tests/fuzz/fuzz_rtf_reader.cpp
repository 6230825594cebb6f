// The preview's RTF reader on untrusted RTF, in both code-page settings; and the same
// bytes as a compressed-RTF stream whose decompressed text the reader then gets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/preview/rtf_reader.h"
#include "reader/PstClass.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qv::rtf::ReadRtf(text, 1252);
    qv::rtf::ReadRtf(text, 65001);
    std::size_t cbText = 0;
    if (char* t = qv::PstClass::DecompressRtf(data, size, &cbText)) {
        qv::rtf::ReadRtf(std::string_view(t, cbText));
        std::free(t);
    }
    return 0;
}
