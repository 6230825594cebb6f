#include "writers/msg/cfb_writer.h"

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-output.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace qv::msg {
namespace {

struct Unref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};

bool IsZero(const std::array<std::uint8_t, 16>& id) {
    for (std::uint8_t b : id)
        if (b) return false;
    return true;
}

// Writes the storage's streams and sub-storages into an open storage, and closes them.
bool WriteStorage(GsfOutfile* out, const CfbStorage& storage) {
    bool bOk = true;
    if (!IsZero(storage.clsid) && GSF_IS_OUTFILE_MSOLE(out))
        gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(out), storage.clsid.data());
    for (const auto& [name, bytes] : storage.streams) {
        GsfOutput* child = gsf_outfile_new_child(out, name.c_str(), FALSE);
        if (!child) return false;
        std::size_t done = 0;
        while (bOk && done < bytes.size()) {
            // The library takes sizes as gsf_off_t-bounded chunks; 1 MiB at a time.
            const std::size_t n = std::min<std::size_t>(bytes.size() - done, 1u << 20);
            bOk = gsf_output_write(child, n, reinterpret_cast<const guint8*>(bytes.data() + done)) != FALSE;
            done += n;
        }
        bOk = (gsf_output_close(child) != FALSE) && bOk;
        g_object_unref(child);
        if (!bOk) return false;
    }
    for (const auto& [name, sub] : storage.storages) {
        GsfOutput* child = gsf_outfile_new_child(out, name.c_str(), TRUE);
        if (!child) return false;
        bOk = WriteStorage(GSF_OUTFILE(child), sub);
        bOk = (gsf_output_close(child) != FALSE) && bOk;
        g_object_unref(child);
        if (!bOk) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> WriteCompoundFile(const CfbStorage& root) {
    static std::once_flag s_init;
    std::call_once(s_init, [] { gsf_init(); });
    // The library's objects go through GLib's process-wide type and signal locks many
    // times per file: files built on several threads at once spent most of their time
    // waking each other there (a save on eight threads ran slower than on one). One file
    // is built at a time; the items' reading and encoding around it stay parallel.
    static std::mutex s_build;
    std::lock_guard build(s_build);
    GsfOutput* mem = gsf_output_memory_new();
    if (!mem) return std::nullopt;
    std::unique_ptr<GsfOutput, Unref> memGuard(mem);
    GsfOutfile* ole = gsf_outfile_msole_new(mem);
    if (!ole) return std::nullopt;
    bool bOk = WriteStorage(ole, root);
    bOk = (gsf_output_close(GSF_OUTPUT(ole)) != FALSE) && bOk;
    g_object_unref(ole);
    if (!bOk) return std::nullopt;
    if (!gsf_output_is_closed(mem)) gsf_output_close(mem);
    const gsf_off_t size = gsf_output_size(mem);
    const guint8* bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(mem));
    if (size <= 0 || !bytes) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
}

}  // namespace qv::msg
