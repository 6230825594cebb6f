// Helpers of the writer tests: item records built in memory, pinned time zones, and
// Debian's /usr/bin/python3 with python3-vobject and python3-icalendar as independent
// readers of what the writers produce.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "items/message_record.h"
#include "platform/text.h"
#include "tests/platform/tz_scope.h"
#include "tests/reader/disk/page_image.h"

namespace qvw {

// A record copy as the decoder makes it: UTF-16LE text and a zero unit.
inline std::uint8_t* W(std::u16string_view s) {
    auto* p = static_cast<std::uint8_t*>(std::calloc(2 * s.size() + 2, 1));
    for (std::size_t i = 0; i < s.size(); ++i) {
        p[2 * i] = static_cast<std::uint8_t>(s[i] & 0xFF);
        p[2 * i + 1] = static_cast<std::uint8_t>(s[i] >> 8);
    }
    return p;
}

// Raw bytes with three zero bytes after them.
inline std::uint8_t* B(std::string_view s) {
    auto* p = static_cast<std::uint8_t*>(std::calloc(s.size() + 3, 1));
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    return p;
}

// A FILETIME field.
inline std::uint8_t* FT(std::uint64_t ft) {
    auto* p = static_cast<std::uint8_t*>(std::calloc(10, 1));
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(ft >> (8 * i));
    return p;
}

inline std::uint64_t FileTimeOfUnix(std::int64_t s) {
    return static_cast<std::uint64_t>(s + 11644473600LL) * 10000000ULL;
}

// Unix seconds of a UTC calendar time.
inline std::int64_t UnixUtc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return static_cast<std::int64_t>(timegm(&tm));
}

// The FILETIME of a UTC date and hour.
inline std::uint64_t Ft(int y, int mo, int d, int h = 12) { return FileTimeOfUnix(UnixUtc(y, mo, d, h)); }

// "YYYY-MM-DDTHH:MM:SSZ" of Unix seconds.
inline std::string IsoUtc(std::int64_t t) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Owns a record built in memory and releases it with everything it holds.
struct Record {
    qv::MessageRecord* p = qv::NewRecord<qv::MessageRecord>();
    ~Record() { qv::FreeMessageRecord(p); }
    Record() = default;
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    qv::MessageEnvelope& Env() {
        if (!p->pEnvelope) p->pEnvelope = qv::NewRecord<qv::MessageEnvelope>();
        return *p->pEnvelope;
    }
    qv::ContactRecord& Contact() {
        if (!p->pContact) p->pContact = qv::NewRecord<qv::ContactRecord>();
        return *p->pContact;
    }
    qv::CalendarRecord& Cal() {
        if (!p->pCalendar) p->pCalendar = qv::NewRecord<qv::CalendarRecord>();
        return *p->pCalendar;
    }
    void Subject(std::u16string_view s) {
        auto* subj = qv::NewRecord<qv::SubjectRecord>();
        subj->pText = W(s);
        Env().pSubject = subj;
    }
    qv::AttachmentRecord& AddAttachment() {
        auto* a = qv::NewRecord<qv::AttachmentRecord>();
        qv::AttachmentRecord** pp = &p->pAttachments;
        while (*pp) pp = &(*pp)->pNext;
        *pp = a;
        return *a;
    }
};

using qvtest::TzScope;

inline const char* const kZones[] = {"America/New_York", "Asia/Tokyo"};

// A temporary folder removed at the end of the test.
using qvtest::TempDir;

inline std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline bool HavePythonReaders() {
    if (!std::filesystem::exists("/usr/bin/python3")) return false;
    return std::system("/usr/bin/python3 -c 'import vobject, icalendar, dateutil' >/dev/null 2>&1") == 0;
}

// A JSON string of a UTF-16 text.
inline std::string J(std::u16string_view s) {
    std::string out = "\"";
    char buf[8];
    for (char16_t c : s) {
        if (c == u'"' || c == u'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            out += buf;
        }
    }
    return out + "\"";
}
inline std::string J(std::string_view ascii) {
    std::u16string u(ascii.begin(), ascii.end());
    return J(std::u16string_view(u));
}

struct PyResult {
    int nExit = -1;
    std::string strOutput;
};

// Runs the script with the given arguments (paths written by the test) under TZ.
inline PyResult RunPython(const std::filesystem::path& dir, const std::string& script,
                          const std::vector<std::string>& args, const char* tz = "UTC") {
    static std::atomic<int> s_n{0};
    const auto scriptPath = dir / ("check" + std::to_string(s_n++) + ".py");
    std::ofstream(scriptPath, std::ios::binary) << script;
    std::string cmd = std::string("TZ=") + tz + " /usr/bin/python3 '" + scriptPath.string() + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " 2>&1";
    PyResult r;
    if (FILE* pipe = ::popen(cmd.c_str(), "r")) {
        char chunk[4096];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) r.strOutput.append(chunk, n);
        const int status = ::pclose(pipe);
        r.nExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return r;
}

// Files a test writes and the values expected of them, read back by one run of a check
// script (kVCardCheck, kICalendarCheck) when the batch ends: a Python start for each file
// would take most of such a test's time. The check names the file that disagrees.
class CheckBatch {
public:
    CheckBatch(const char* script, std::string ext, const char* tz = "UTC")
        : m_script(script), m_ext(std::move(ext)), m_tz(tz) {}
    CheckBatch(const CheckBatch&) = delete;
    CheckBatch& operator=(const CheckBatch&) = delete;
    ~CheckBatch() { Run(); }
    // Where the test writes its next file.
    std::filesystem::path Next() const { return m_dir.Path() / (std::to_string(m_n) + m_ext); }
    // The file at Next() is written: what the check must find in it.
    void Expect(const std::string& expectedJson) {
        const auto exp = m_dir.Path() / (std::to_string(m_n) + ".json");
        std::ofstream(exp, std::ios::binary) << expectedJson;
        m_args.push_back(Next().string());
        m_args.push_back(exp.string());
        ++m_n;
    }
    void Run() {
        if (m_args.empty()) return;
        const PyResult r = RunPython(m_dir.Path(), m_script, m_args, m_tz);
        EXPECT_EQ(r.nExit, 0) << r.strOutput;
        m_args.clear();
    }

private:
    TempDir m_dir;
    const char* m_script;
    std::string m_ext;
    const char* m_tz;
    std::vector<std::string> m_args;
    int m_n = 0;
};

// Reads vCards with vobject and compares each one's properties (name and value, in any
// order; VERSION left out) with its expected JSON list of [name, value] pairs; the
// arguments are pairs of card and expected list. Names and addresses are lists of their
// components, a picture "sha256:<hex>:<length>". A picture value over 64 KiB is unfolded
// and decoded here with the base64 module, the rest of its card read by vobject: vobject
// joins a long value's folded lines at tens of seconds per 16 MB card on a busy machine.
inline const char* kVCardCheck = R"PY(
import sys, json, hashlib, base64, vobject
def photo(v):
    return 'sha256:%s:%d' % (hashlib.sha256(v).hexdigest(), len(v))
def lift_big_pictures(text, got):
    lines = text.split('\r\n')
    keep, i = [], 0
    while i < len(lines):
        j = i + 1
        while j < len(lines) and lines[j][:1] in (' ', '\t'):
            j += 1
        logical = lines[i] + ''.join(l[1:] for l in lines[i + 1:j])
        head, _, value = logical.partition(':')
        params = [p.upper() for p in head.split(';')]
        if params[0] == 'PHOTO' and len(value) > 65536:
            assert 'ENCODING=B' in params, head
            got.append(['PHOTO', photo(base64.b64decode(value, validate=True))])
        else:
            keep.extend(lines[i:j])
        i = j
    return '\r\n'.join(keep)
failed = False
for card_path, exp_path in zip(sys.argv[1::2], sys.argv[2::2]):
    got = []
    text = lift_big_pictures(open(card_path, 'rb').read().decode('utf-8'), got)
    card = vobject.readOne(text)
    for c in card.getChildren():
        if c.name == 'VERSION':
            continue
        v = c.value
        if isinstance(v, vobject.vcard.Name):
            v = [v.family, v.given, v.additional, v.prefix, v.suffix]
        elif isinstance(v, vobject.vcard.Address):
            v = [v.box, v.extended, v.street, v.city, v.region, v.code, v.country]
        elif isinstance(v, (bytes, bytearray)):
            v = photo(v)
        got.append([c.name, v])
    exp = json.load(open(exp_path, encoding='utf-8'))
    key = lambda x: json.dumps(x, sort_keys=True)
    if sorted(got, key=key) != sorted(exp, key=key):
        print(card_path)
        print('got:', json.dumps(sorted(got, key=key), ensure_ascii=False)[:6000])
        print('exp:', json.dumps(sorted(exp, key=key), ensure_ascii=False)[:6000])
        failed = True
sys.exit(1 if failed else 0)
)PY";

// Reads iCalendar files with python3-icalendar (and checks that vobject reads them too)
// and compares each one's first VEVENT with its expected JSON object (the arguments are
// pairs of file and expected object): texts, instants as UTC
// ISO strings, categories, the alarm trigger in seconds, and the first occurrences of
// the rule expanded with dateutil ("occurrences": how many are listed).
inline const char* kICalendarCheck = R"PY(
import sys, json, datetime
import icalendar, vobject
from dateutil import rrule, tz
def check(path, exp_path):
    data = open(path, 'rb').read()
    vobject.readOne(data.decode('utf-8'))
    cal = icalendar.Calendar.from_ical(data)
    for comp in cal.walk():
        if getattr(comp, 'errors', None):
            print(path, 'errors', comp.name, comp.errors); return False
    assert str(cal.get('VERSION')) == '2.0' and cal.get('PRODID'), 'VERSION/PRODID'
    ev = [c for c in cal.walk() if c.name == 'VEVENT'][0]
    assert ev.get('UID') and ev.get('DTSTAMP'), 'UID/DTSTAMP'
    exp = json.load(open(exp_path, encoding='utf-8'))
    def utc(d):
        if not isinstance(d, datetime.datetime):
            return 'date:' + d.isoformat()
        assert d.tzinfo is not None, 'floating time'
        return d.astimezone(tz.tzutc()).strftime('%Y-%m-%dT%H:%M:%SZ')
    got = {}
    for name in ('SUMMARY', 'DESCRIPTION', 'LOCATION', 'STATUS', 'TRANSP', 'X-MICROSOFT-CDO-IMPORTANCE'):
        if name in ev: got[name] = str(ev[name])
    for name in ('DTSTART', 'DTEND', 'CREATED', 'LAST-MODIFIED'):
        if name in ev: got[name] = utc(ev.decoded(name))
    if 'ORGANIZER' in ev:
        got['ORGANIZER'] = str(ev['ORGANIZER'])
        got['ORGANIZER-CN'] = str(ev['ORGANIZER'].params.get('CN', ''))
    if 'CATEGORIES' in ev:
        c = ev['CATEGORIES']
        got['CATEGORIES'] = [str(x) for x in (c.cats if hasattr(c, 'cats') else [c])]
    alarms = [c for c in ev.walk() if c.name == 'VALARM']
    if alarms:
        got['TRIGGER'] = int(alarms[0].decoded('TRIGGER').total_seconds())
    if 'RRULE' in ev:
        rule = ev['RRULE'].to_ical().decode()
        got['RRULE'] = rule
        start = ev.decoded('DTSTART')
        n = exp.get('occurrences', 0)
        if n:
            got['occurrences'] = n
            r = rrule.rrulestr(rule, dtstart=start)
            got['first'] = [utc(d) for d in list(r[:n])]
            if 'count' in exp:
                got['count'] = len(list(r))
    for k in list(exp):
        if k not in got:
            got[k] = None
    bad = {k: (got.get(k), exp[k]) for k in exp if got.get(k) != exp[k]}
    if bad:
        print(path, json.dumps(bad, ensure_ascii=False, indent=1)); print('all:', json.dumps(got, ensure_ascii=False)); return False
    return True
def checked(path, exp_path):
    try:
        return check(path, exp_path)
    except AssertionError as e:
        print(path, 'failed:', e)
        return False
ok = [checked(c, e) for c, e in zip(sys.argv[1::2], sys.argv[2::2])]
sys.exit(0 if all(ok) else 1)
)PY";

}  // namespace qvw
