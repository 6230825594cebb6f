// The MIME library on untrusted text: a whole message parsed, every part's header fields,
// parameters and content decoded, and the message written out again. The written length
// must never exceed what GetLength promised.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "writers/mime/mime_body.h"
#include "writers/mime/mime_codes.h"

namespace {

// Walks a part and then its subparts, decoding the header fields, parameters and content of each;
// results are dropped, only the decoding runs.
void DecodeAll(const CMimeBody& body, int nDepth) {
    // Stops at 40 levels, so deeply nested parts cannot exhaust the stack.
    if (nDepth > 40) return;
    for (const char* name : {"Subject", "From", "To", "Content-Type", "Content-Disposition"}) {
        if (const std::string* v = body.GetFieldValue(name)) {
            MimeSink counter = MimeSink::Counter();
            CMimeEncodedWord::DecodeTo(*v, counter);
        }
    }
    body.GetParameter("Content-Type", "boundary");
    body.GetParameter("Content-Disposition", "filename");
    // With no content, an empty view of the same length call is used instead of a null pointer.
    const std::string_view content(body.GetContent() ? body.GetContent() : "",
                                   body.GetContentLength());
    // The first pass only counts the decoded bytes; the second writes them into a buffer sized
    // from that count plus one.
    MimeSink counter = MimeSink::Counter();
    CMimeCodeQP::DecodeTo(content, counter, false);
    std::vector<char> out(counter.nWritten + 1);
    MimeSink sink{out.data(), out.size(), 0};
    CMimeCodeQP::DecodeTo(content, sink, false);
    MimeSink b64 = MimeSink::Counter();
    CMimeCodeBase64::DecodeTo(content, b64);
    for (const auto& part : body.GetParts()) DecodeAll(*part, nDepth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        CMimeMessage msg;
        msg.Parse(reinterpret_cast<const char*>(data), size);
        DecodeAll(msg, 0);
        const std::size_t n = msg.GetLength();
        // Skips serializing when the promised length reaches 64 MiB (64 << 20).
        if (n < (64u << 20)) {
            std::vector<char> out(n + 1);
            // A written length past the buffer aborts, so the fuzzer reports it.
            if (msg.Serialize(out.data(), out.size()) > out.size()) std::abort();
        }
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
