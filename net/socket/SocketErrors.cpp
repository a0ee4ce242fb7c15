/*
 * Translates POSIX errno values into the Windows socket numbers declared in the header, and gives
 * text for those numbers. The two functions are independent, but every number the translation
 * returns for a listed errno has its own case in WSocketErrorDesc. A fallback number of 10000 +
 * errno gets "Unknown Error" unless it equals one of the listed constants.
 */
#include "net/socket/SocketErrors.h"

#include <cerrno>

namespace sentrova::net {

// Several errno values fold into one number (EPERM with EACCES, ENFILE with EMFILE, EPIPE with
// ECONNRESET, ENOMEM with ENOBUFS, EHOSTDOWN with EHOSTUNREACH), so a result cannot be turned back
// into the errno it came from.
int WinsockErrorFromErrno(int errnoValue) {
  switch (errnoValue) {
    case 0:
      return 0;
    case EINTR:
      return kWSAEINTR;
    case EACCES:
    case EPERM:
      return kWSAEACCES;
    case EINVAL:
      return kWSAEINVAL;
    case EMFILE:
    case ENFILE:
      return kWSAEMFILE;
    case EAGAIN:
      // EAGAIN is the "try later" answer of a non-blocking socket, so callers see it as
      // would-block rather than as a failure.
      return kWSAEWOULDBLOCK;
    case EMSGSIZE:
      return kWSAEMSGSIZE;
    case EAFNOSUPPORT:
      return kWSAEAFNOSUPPORT;
    case EADDRINUSE:
      return kWSAEADDRINUSE;
    case EADDRNOTAVAIL:
      return kWSAEADDRNOTAVAIL;
    case ENETDOWN:
      return kWSAENETDOWN;
    case ENETUNREACH:
      return kWSAENETUNREACH;
    case ECONNABORTED:
      return kWSAECONNABORTED;
    case ECONNRESET:
    case EPIPE:
      // A write to a connection the peer has already closed (EPIPE) is reported the same way as a
      // reset.
      return kWSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
      return kWSAENOBUFS;
    case ENOTCONN:
      return kWSAENOTCONN;
    case ESHUTDOWN:
      return kWSAESHUTDOWN;
    case ETIMEDOUT:
      return kWSAETIMEDOUT;
    case ECONNREFUSED:
      return kWSAECONNREFUSED;
    case EHOSTUNREACH:
    case EHOSTDOWN:
      return kWSAEHOSTUNREACH;
    default:
      // For example, errno 200 becomes 10200. Zero never reaches this line because of the first
      // case.
      return 10000 + errnoValue;
  }
}

// Besides the numbers WinsockErrorFromErrno produces, this covers the two resolver numbers
// kWSAHOST_NOT_FOUND and kWSATRY_AGAIN, which that translation never returns.
std::string WSocketErrorDesc(int error) {
  switch (error) {
    case 0:
      return "No Error";
    case kWSAEINTR:
      return "Interrupted system call";
    case kWSAEACCES:
      return "Permission denied";
    case kWSAEINVAL:
      return "Invalid argument";
    case kWSAEMFILE:
      return "Too many open files";
    case kWSAEWOULDBLOCK:
      return "Operation would block";
    case kWSAEMSGSIZE:
      return "Message too long";
    case kWSAEAFNOSUPPORT:
      return "Address family not supported by protocol family";
    case kWSAEADDRINUSE:
      return "Address already in use";
    case kWSAEADDRNOTAVAIL:
      return "Address not available";
    case kWSAENETDOWN:
      return "Network is down";
    case kWSAENETUNREACH:
      return "Network is unreachable";
    case kWSAECONNABORTED:
      return "Connection aborted";
    case kWSAECONNRESET:
      return "Connection reset by peer";
    case kWSAENOBUFS:
      return "No buffer space available";
    case kWSAENOTCONN:
      return "Socket is not connected";
    case kWSAESHUTDOWN:
      return "Can't send after socket shutdown";
    case kWSAETIMEDOUT:
      return "Connection timed out";
    case kWSAECONNREFUSED:
      return "Connection refused";
    case kWSAEHOSTUNREACH:
      return "No route to host";
    case kWSAHOST_NOT_FOUND:
      return "Host not found";
    case kWSATRY_AGAIN:
      return "Non-authoritative host not found";
    default:
      return "Unknown Error";
  }
}

}  // namespace sentrova::net
