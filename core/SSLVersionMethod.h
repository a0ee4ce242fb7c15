#pragma once
// The TLS protocol versions a settings record names as its lowest and highest
// allowed version. Records of several layers carry it (the mobile camera
// server's configuration, the transport's TLS settings), so it lives here,
// below all of them. On the wire it travels as an ordinal or, in records
// written field by field, as the member's name; sslVerMax means "the newest
// the library offers".

#include <boost/describe/enum.hpp>

#include <cstdint>

namespace sentrova::core {

enum TSSLVersionMethod : std::int8_t {
  sslVerMax,
  sslVerSSL3,
  sslVerTLS1,
  sslVerTLS1_1,
  sslVerTLS1_2,
  sslVerTLS1_3,
};
BOOST_DESCRIBE_ENUM(TSSLVersionMethod, sslVerMax, sslVerSSL3, sslVerTLS1, sslVerTLS1_1, sslVerTLS1_2, sslVerTLS1_3)

}  // namespace sentrova::core
