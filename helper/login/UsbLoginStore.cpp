/*
 * Keeps USB logins in memory as salted PBKDF2-HMAC-SHA256 hashes keyed by user name, and moves
 * them to and from an XML file. Set derives a record from a fresh random salt. Verify derives
 * again with the stored salt and iteration count and compares the hashes with CRYPTO_memcmp. Load
 * replaces the whole map from a file and throws UsbLoginException on any malformed record. Save
 * writes a side file and moves it over the target.
 */
#include "UsbLoginStore.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cstdlib>

#include "FixedPaths.h"
#include "OrvaUtils/IFileSystem.h"
#include "OrvaUtils/StringUtils.h"
#include "OrvaUtils/XmlHelpers.h"
#include "ce/file.h"

namespace {

const char* const kAlgorithm = "PBKDF2-HMAC-SHA256";
// Upper bound checked by both Load and Set; it also fits the int passed to OpenSSL.
constexpr std::uint32_t kMaxIterations = 100000000;

std::vector<std::uint8_t> Derive(const std::vector<std::uint8_t>& password, const std::vector<std::uint8_t>& salt,
                                 std::uint32_t iterations) {
  // HMAC pads a short key with zero bytes, so "ab" and "ab" + 00 would hash alike: the password's
  // length goes in front of it.
  std::vector<std::uint8_t> key;
  const std::uint32_t length = static_cast<std::uint32_t>(password.size());
  // The length goes in as four big-endian bytes, so the password "ab" becomes 00 00 00 02 61 62.
  for (int shift = 24; shift >= 0; shift -= 8) key.push_back(static_cast<std::uint8_t>(length >> shift));
  key.insert(key.end(), password.begin(), password.end());
  std::vector<std::uint8_t> hash(UsbLoginStore::kHashBytes);
  // An empty salt still passes a valid pointer, with length 0.
  static const std::uint8_t kNothing = 0;
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(key.data()), static_cast<int>(key.size()),
                        salt.empty() ? &kNothing : salt.data(),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(hash.size()), hash.data()) != 1)
    throw UsbLoginException(L"Cannot hash a password");
  return hash;
}

// Null, empty or odd-length text is refused, and both letter cases are accepted: "0aFF" gives
// {0x0A, 0xFF}. On a bad digit, out is left partly filled.
bool HexBytes(const char* text, std::vector<std::uint8_t>& out) {
  if (text == nullptr) return false;
  const std::string s = text;
  if (s.empty() || s.size() % 2 != 0) return false;
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out.assign(s.size() / 2, 0);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = digit(s[2 * i]), lo = digit(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) { return OrvaUtils::WideToUtf8(OrvaUtils::BytesToHex(bytes)); }

}  // namespace

std::wstring UsbLoginStore::DefaultPath() {
  std::wstring path;
  OrvaUtils::IO::IFileSystem::Instance()->Combine(path, GetManagerFolder(), L"UsbLogins.xml");
  return path;
}

bool UsbLoginStore::Load(const std::wstring& path) {
  // Cleared first, so a missing file leaves no users. A throw partway through leaves the users
  // read before it.
  users_.clear();
  if (ce::GetFileAttributesW(path.c_str()) == ce::INVALID_FILE_ATTRIBUTES) return false;
  tinyxml2::XMLDocument document;
  try {
    OrvaUtils::Xml::LoadFile(document, path);
  } catch (const OrvaUtils::Exception&) {
    throw UsbLoginException(L"Cannot read the USB logins of the panel");
  }
  const tinyxml2::XMLElement* root = document.RootElement();
  if (std::string(root->Name()) != "UsbLogins") throw UsbLoginException(L"Damaged USB logins of the panel");
  for (const tinyxml2::XMLElement* user = root->FirstChildElement("User"); user; user = user->NextSiblingElement("User")) {
    const char* name = user->Attribute("Name");
    const char* algorithm = user->Attribute("Algorithm");
    Record record;
    unsigned iterations = 0;
    // The hash must decode to exactly kHashBytes, while the salt may be any non-empty even-length
    // hex.
    if (name == nullptr || *name == 0 || algorithm == nullptr || std::string(algorithm) != kAlgorithm ||
        user->QueryUnsignedAttribute("Iterations", &iterations) != tinyxml2::XML_SUCCESS || iterations == 0 ||
        iterations > kMaxIterations || !HexBytes(user->Attribute("Salt"), record.salt) ||
        !HexBytes(user->Attribute("Hash"), record.hash) || record.hash.size() != kHashBytes)
      throw UsbLoginException(L"Damaged USB logins of the panel");
    record.iterations = iterations;
    std::wstring wide;
    try {
      // A name that is not valid UTF-8 makes the conversion throw, which is reported as damage.
      wide = OrvaUtils::Utf8ToWide(name);
    } catch (const std::exception&) {
      throw UsbLoginException(L"Damaged USB logins of the panel");
    }
    // A repeated name keeps the later record.
    users_[wide] = std::move(record);
  }
  return true;
}

void UsbLoginStore::Save(const std::wstring& path) const {
  tinyxml2::XMLDocument document;
  document.InsertEndChild(document.NewDeclaration("xml version=\"1.0\" encoding=\"UTF-8\""));
  tinyxml2::XMLElement* root = document.NewElement("UsbLogins");
  document.InsertEndChild(root);
  root->SetAttribute("Version", 1);
  for (const auto& [name, record] : users_) {
    tinyxml2::XMLElement* user = root->InsertNewChildElement("User");
    user->SetAttribute("Name", OrvaUtils::WideToUtf8(name).c_str());
    user->SetAttribute("Algorithm", kAlgorithm);
    user->SetAttribute("Iterations", record.iterations);
    user->SetAttribute("Salt", Hex(record.salt).c_str());
    user->SetAttribute("Hash", Hex(record.hash).c_str());
  }
  // Writing goes to path + ".new" first, and only a successful write is moved over path. On either
  // failure the side file is deleted.
  const std::wstring fresh = path + L".new";
  try {
    OrvaUtils::Xml::SaveFile(document, fresh);
  } catch (const OrvaUtils::Exception&) {
    ce::DeleteFileW(fresh.c_str());
    throw UsbLoginException(L"Cannot write " + path);
  }
  if (!OrvaUtils::IO::IFileSystem::Instance()->MoveReplacing(fresh, path)) {
    ce::DeleteFileW(fresh.c_str());
    throw UsbLoginException(L"Cannot write " + path);
  }
}

void UsbLoginStore::Set(const std::wstring& user, const std::vector<std::uint8_t>& password, std::uint32_t iterations) {
  if (user.empty()) throw UsbLoginException(L"A user name is needed");
  if (iterations == 0 || iterations > kMaxIterations) throw UsbLoginException(L"Invalid iteration count");
  Record record;
  record.iterations = iterations;
  record.salt.resize(kSaltBytes);
  // Each Set draws a new salt, so one password gives different hashes for two users or two calls.
  if (RAND_bytes(record.salt.data(), static_cast<int>(record.salt.size())) != 1)
    throw UsbLoginException(L"Cannot make a salt");
  record.hash = Derive(password, record.salt, iterations);
  users_[user] = std::move(record);
}

bool UsbLoginStore::Verify(const std::wstring& user, const std::vector<std::uint8_t>& password) const {
  auto it = users_.find(user);
  if (it == users_.end()) {
    // The same work for a name that is not listed, so the time taken does not tell names apart.
    static const std::vector<std::uint8_t> kSalt(kSaltBytes, 0x5A);
    std::uint32_t iterations = 0;
    // The largest stored iteration count is used; with no users at all, no work is done.
    for (const auto& [name, record] : users_) iterations = std::max(iterations, record.iterations);
    if (iterations > 0) Derive(password, kSalt, iterations);
    return false;
  }
  const Record& record = it->second;
  const std::vector<std::uint8_t> hash = Derive(password, record.salt, record.iterations);
  // The sizes are compared before CRYPTO_memcmp, which then reads only that common length.
  return hash.size() == record.hash.size() && CRYPTO_memcmp(hash.data(), record.hash.data(), hash.size()) == 0;
}
