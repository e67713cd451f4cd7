// Crafted repositories for the end-to-end tests: a good repository, made by the manager on a demo
// panel, copied with a few changes by a small script on the host.
#pragma once

#include <cstdio>
#include <string>

#include "ce_testing.h"

// Copies a repository with changes given as JSON: "index" [[old, new], ...] replaced in index.xml,
// "reg" [[entry, text], ...] appended to a stored .reg file, "drop" [prefix, ...] entries left out,
// "add" [[entry, text or {"zeros": n}], ...] new entries, "nul" a text in which "~" becomes a NUL
// byte wherever the archive holds it.
inline const char* const kCraft = R"(import json, sys, zipfile, zlib
# Deflates a run of zeros a MiB at a time: each MiB deflated alone and flushed to a byte boundary is
# the same bytes, made once (deflating gibibytes would take a minute).
class Zeros:
    def __init__(self):
        self.tail = b''
        c = zlib.compressobj(zlib.Z_DEFAULT_COMPRESSION, zlib.DEFLATED, -15)
        self.mib = c.compress(bytes(1 << 20)) + c.flush(zlib.Z_FULL_FLUSH)
    def compress(self, data):
        if len(data) == 1 << 20 and not self.tail:
            return self.mib
        self.tail += data
        return b''
    def flush(self):
        c = zlib.compressobj(zlib.Z_DEFAULT_COMPRESSION, zlib.DEFLATED, -15)
        return c.compress(self.tail) + c.flush()
source, target, changes = sys.argv[1], sys.argv[2], json.load(open(sys.argv[3]))
with zipfile.ZipFile(source) as z:
    entries = [[i.filename, z.read(i.filename)] for i in z.infolist()
               if not any(i.filename.startswith(p) for p in changes.get('drop', []))]
for entry in entries:
    if entry[0] == 'index.xml':
        text = entry[1].decode('utf-8')
        for old, new in changes.get('index', []):
            text = text.replace(old, new)
        entry[1] = text.encode('utf-8')
    for name, extra in changes.get('reg', []):
        if entry[0] == name:
            entry[1] = b'\xff\xfe' + (entry[1].decode('utf-16') + extra).encode('utf-16-le')
for name, content in changes.get('add', []):
    entries.append([name, content if isinstance(content, dict) else content.encode('utf-8')])
with zipfile.ZipFile(target, 'w') as z:
    for name, data in entries:
        info = zipfile.ZipInfo(name, (2024, 5, 1, 12, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        size = data['zeros'] if isinstance(data, dict) else len(data)
        with z.open(info, 'w', force_zip64=size >= 0xFFFFFFFF) as out:
            if isinstance(data, dict):
                out._compressor = Zeros()
                chunk = bytes(1 << 20)
                while size > 0:
                    out.write(chunk[:min(size, len(chunk))])
                    size -= len(chunk)
            else:
                out.write(data)
if changes.get('nul'):
    raw = open(target, 'rb').read()
    marked = changes["nul"].encode('utf-8')
    open(target, 'wb').write(raw.replace(marked, marked.replace(b'~', b'\0')))
)";

inline std::string Json(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Writes `target` from `source` (host paths) with the changes given as JSON, through the craft
// script written into `dir`; the script's exit status, and what it printed in `out`.
inline int CraftRepository(const std::string& dir, const std::string& source, const std::string& target,
                           const std::string& changes, std::string& out) {
  ce::testing::WriteHostFile(dir + "/changes.json", changes);
  int status = 0;
  out = ce::testing::RunHostCommand(
      "python3 " + dir + "/craft.py '" + source + "' '" + target + "' " + dir + "/changes.json 2>&1", &status);
  return status;
}

// Vestrum started on the panel (its host folder) by the panel tool, following the script written
// into `dir`, for 280 s at most; its exit status, and what the run printed in `out`.
inline int RunVestrumScript(const std::string& tool, const std::string& dir, const std::string& panel,
                            const std::string& script, std::string& out) {
  const std::string file = dir + "/script.txt";
  ce::testing::WriteHostFile(file, script);
  int status = 0;
  out = ce::testing::RunHostCommand("PANEL_UI=script:" + file + " timeout 280 " + tool + " run " + panel +
                                        " '\\MMCMemory\\Vestrum\\Vestrum.exe' 2>&1",
                                    &status);
  return status;
}
