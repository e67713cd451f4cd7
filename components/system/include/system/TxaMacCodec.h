// The MAC address of the remote-access product's virtual Ethernet adapter "TXA1", as it is stored in
// the 32-byte REG_BINARY value "Data" of HKLM "Comm\TXA1\Parms": ten random bytes, the address and
// the MD5 digest of the hex text of those sixteen bytes, each byte XOR-ed with a table of our own.
// The network adapters restore reads and rewrites the value; the adapter's installation writes it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "OrvaUtils/NetworkAdapters.h"

namespace repository {

class TxaMacCodec {
 public:
  static constexpr std::size_t kSize = 32;
  using Bytes = std::array<std::uint8_t, kSize>;

  // The random bytes come from the pseudo-random generator, which is not seeded here. True.
  static bool Encode(const OrvaUtils::MacAddress& mac, Bytes& out);
  // True when the bytes are a stored identity: exactly 32 bytes whose digest part matches. The
  // address is written only then.
  static bool Decode(const std::uint8_t* bytes, std::size_t length, OrvaUtils::MacAddress& mac);
};

// A new address for the virtual adapter: 02 5B 3E, then a byte of 0-7 and two bytes of 1-254, drawn
// from the pseudo-random generator after seeding it with the tick count.
void GenerateTxaMac(OrvaUtils::MacAddress& mac);

}  // namespace repository
