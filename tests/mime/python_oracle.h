// Runs Debian's /usr/bin/python3 on bytes we produced, as an independent reader.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace mime_test {

inline bool HavePython() { return std::filesystem::exists("/usr/bin/python3"); }

struct PythonResult {
    int nExitCode = -1;
    std::string strOutput;  // stdout and stderr
};

// Writes `data` to a temporary file and runs `script` with its path as argv[1].
inline PythonResult RunPython(const std::string& script, const std::string& data) {
    static std::atomic<int> s_nCounter{0};
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() /
                         ("qv_mime_" + std::to_string(::getpid()) + "_" + std::to_string(s_nCounter++));
    fs::create_directories(dir);
    const fs::path scriptPath = dir / "check.py";
    const fs::path dataPath = dir / "data.bin";
    {
        std::ofstream(scriptPath, std::ios::binary) << script;
        std::ofstream out(dataPath, std::ios::binary);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    PythonResult result;
    const std::string command =
        "/usr/bin/python3 '" + scriptPath.string() + "' '" + dataPath.string() + "' 2>&1";
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[4096];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
            result.strOutput.append(chunk, n);
        const int status = ::pclose(pipe);
        result.nExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return result;
}

// A script that parses argv[1] as a message with the modern policy and prints,
// per line: each part with its depth, content type, defect names and, for a
// leaf, the length and CRC-32 of its decoded payload; then the top-level
// header fields as name=value (decoded, unfolded).
inline const char* kDescribeMessageScript = R"PY(
import sys, zlib, email
from email import policy
data = open(sys.argv[1], 'rb').read()
msg = email.message_from_bytes(data, policy=policy.default)
def walk(m, depth):
    defects = [type(d).__name__ for d in m.defects]
    for k, v in m.items():
        defects += [type(d).__name__ for d in getattr(v, 'defects', ())]
    line = '%d %s defects=%s' % (depth, m.get_content_type(), ','.join(defects) or '-')
    if m.is_multipart():
        print(line)
        for p in m.get_payload():
            walk(p, depth + 1)
    else:
        payload = m.get_payload(decode=True) or b''
        print(line + ' len=%d crc=%08x' % (len(payload), zlib.crc32(payload)))
for k, v in msg.items():
    print('H %s=%s' % (k, str(v)))
walk(msg, 0)
)PY";

}  // namespace mime_test
