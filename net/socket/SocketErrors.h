#pragma once
// The error numbers that socket events carry: the Windows socket numbers the
// transport's users have always seen (10061 for a refused connection, 11001
// for a host name that does not resolve), whatever the system below reports,
// and the socket layer's text for each. Any thread may call these.

#include <string>

namespace sentrova::net {

inline constexpr int kWSAEINTR = 10004;
inline constexpr int kWSAEACCES = 10013;
inline constexpr int kWSAEINVAL = 10022;
inline constexpr int kWSAEMFILE = 10024;
inline constexpr int kWSAEWOULDBLOCK = 10035;
inline constexpr int kWSAEMSGSIZE = 10040;
inline constexpr int kWSAEAFNOSUPPORT = 10047;
inline constexpr int kWSAEADDRINUSE = 10048;
inline constexpr int kWSAEADDRNOTAVAIL = 10049;
inline constexpr int kWSAENETDOWN = 10050;
inline constexpr int kWSAENETUNREACH = 10051;
inline constexpr int kWSAECONNABORTED = 10053;
inline constexpr int kWSAECONNRESET = 10054;
inline constexpr int kWSAENOBUFS = 10055;
inline constexpr int kWSAENOTCONN = 10057;
inline constexpr int kWSAESHUTDOWN = 10058;
inline constexpr int kWSAETIMEDOUT = 10060;
inline constexpr int kWSAECONNREFUSED = 10061;
inline constexpr int kWSAEHOSTUNREACH = 10065;
inline constexpr int kWSAHOST_NOT_FOUND = 11001;
inline constexpr int kWSATRY_AGAIN = 11002;

// The Windows socket number for a POSIX errno value (0 for 0; an errno
// without a counterpart keeps 10000 + errno, as Winsock's own numbering does).
int WinsockErrorFromErrno(int errnoValue);

// The socket layer's text for an error number, e.g. "Connection refused".
std::string WSocketErrorDesc(int error);

}  // namespace sentrova::net
