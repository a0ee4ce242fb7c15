#pragma once
// What one connection of the HTTP server layer reads and writes through: the
// plain socket, or for a TLS binding the raw socket until the client's first
// TLS record (its hello) is whole in it, and the TLS stream over that socket
// from then on. The TLS state (some 90 KB with the stream's buffers) is made
// only then: a connection that sends nothing, or part of a record, holds its
// socket and its connection object only (what it sent waits in the system's
// receive buffer). A member of the connection (HttpServerConnection.cpp),
// touched on its I/O thread only. Includes Asio and its TLS stream: for the
// server layer's .cpp files only.

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/TimedIo.h"

namespace sentrova::platform::http_server {

// While the bytes waiting in the socket fd are the beginning of a TLS
// handshake record that has not arrived whole, and the client may still send
// the rest: how many bytes the socket must hold for the record's header (5),
// or once that is there for the whole record. Anything else (a whole record,
// bytes that are no TLS, nothing but the client's end, a client that has
// closed its side, which is looked at first) is 0, so that the TLS stream
// answers or fails it. Looks without taking anything.
std::size_t FirstTlsRecordWanted(int fd);

// Makes a wait for fd's input end only once bytes bytes wait in it (or the
// client has closed its side, or the connection failed): SO_RCVLOWAT.
void SetReadLowWater(int fd, std::size_t bytes);

// The client of socket fd has closed its connection, even only its sending
// side, or the connection was reset; looked at without reading.
bool ClientHasClosed(int fd);

// The connection of socket fd was reset, or failed: its client reads
// nothing more of it. A client that has only closed its sending side (a
// half-close, which HTTP/1.1 allows after a request) is not taken for gone:
// it may still read its answer. Looked at without reading.
bool ConnectionBroken(int fd);

template <class Stream>
class ConnectionTransport {
public:
  using Socket = boost::asio::ip::tcp::socket;
  static constexpr bool IsTls = !std::is_same_v<Stream, Socket>;

  explicit ConnectionTransport(Socket socket) : Transport(FirstTransport(socket)), Raw(FirstRaw(socket)) {}

  // The stream the request and its answer go through: the plain socket, or
  // the TLS stream once StartTls has made it (every read and write of a TLS
  // connection comes after that).
  Stream& Io() {
    if constexpr (IsTls) {
      return *Transport;
    } else {
      return Transport;
    }
  }

  // The socket under it all, for options, shutdown and close.
  Socket& Lowest() {
    if constexpr (IsTls) {
      return Transport ? Transport->next_layer() : Raw;
    } else {
      return Transport;
    }
  }

  // Whether a TLS connection has made its TLS stream (always, for a plain one).
  bool Secured() const {
    if constexpr (IsTls) {
      return Transport.has_value();
    } else {
      return true;
    }
  }

  // Calls whole(ec) once the client's first record is whole in the socket
  // (at once when it is already), or when the wait fails. Its loop's thread
  // alone waits on the socket, so bytes that come between a look and the
  // next wait wake that wait. The bytes of a part of a record stay unread,
  // and would end every wait on the socket at once: the wait is for as many
  // bytes as the record wants (the socket's low water mark), or the client's
  // close, so that a part that never grows costs nothing until the head's
  // deadline. whole keeps the connection, and so this object, alive.
  template <class Whole>
  void WhenFirstRecordWhole(Whole whole) {
    if constexpr (IsTls) {
      const int fd = Raw.native_handle();
      const std::size_t wanted = FirstTlsRecordWanted(fd);
      const std::size_t lowWater = wanted == 0 ? 1 : wanted;
      if (lowWater != ReadLowWater) {
        SetReadLowWater(fd, lowWater);
        ReadLowWater = lowWater;
      }
      if (wanted == 0) return whole(boost::system::error_code{});
      Raw.async_wait(Socket::wait_read, [this, whole = std::move(whole)](boost::system::error_code ec) mutable {
        if (ec) return whole(ec);
        WhenFirstRecordWhole(std::move(whole));
      });
    }
  }

  // Calls gone() once the connection is reset or fails (ConnectionBroken),
  // looking without reading: what the client sends meanwhile (a kept
  // client's next request) stays where it is, and the end of what it sends
  // (a close, or a half-close after its request: the two look alike until
  // something is written to it) is no sign that it has gone. The wait is on
  // the socket's errors only, which its bytes and its end leave alone; a
  // wake without one (urgent data, which stays unread and would end the
  // next wait at once) looks again after interval (on look). watched() is
  // asked at each wake, and the watch ends when it is false. One watch at a
  // time: a call while one waits on the socket does nothing, that one
  // serves. watched and gone keep the connection, and so this object and
  // look, alive.
  template <class Watched, class Gone>
  void WhenClientGone(OperationTimeout& look, std::chrono::milliseconds interval, Watched watched, Gone gone) {
    if (ClientWatched) return;
    ClientWatched = true;
    Lowest().async_wait(Socket::wait_error, [this, &look, interval, watched, gone](boost::system::error_code ec) {
      ClientWatched = false;
      if (ec == boost::asio::error::operation_aborted || !watched()) return;
      if (ec || ConnectionBroken(Lowest().native_handle())) return gone();
      look.Arm(interval, [this, &look, interval, watched, gone] {
        if (watched()) WhenClientGone(look, interval, watched, gone);
      });
    });
  }

  // The client's first record is there: the TLS stream takes the socket
  // over; answers it, for the handshake.
  Stream& StartTls(boost::asio::ssl::context& context) {
    if constexpr (IsTls) Transport.emplace(std::move(Raw), context);
    return Io();
  }

  // Ends what the connection sends, after its last byte: TLS's close_notify
  // first (once the TLS stream is made), then our side of the TCP
  // connection; then reads what the client still sends into sink and drops
  // it, until the client closes or a read fails: drained(ec) then. drained
  // keeps the connection, and so this object and sink, alive.
  template <class Drained>
  void CloseSendingAndDrain(boost::asio::mutable_buffer sink, Drained drained) {
    if constexpr (IsTls) {
      if (Transport) {
        Transport->async_shutdown([this, sink, drained = std::move(drained)](boost::system::error_code) mutable {
          ShutdownSendAndDrain(sink, std::move(drained));
        });
        return;
      }
    }
    ShutdownSendAndDrain(sink, std::move(drained));
  }

private:
  template <class Drained>
  void ShutdownSendAndDrain(boost::asio::mutable_buffer sink, Drained drained) {
    boost::system::error_code ignored;
    Lowest().shutdown(boost::asio::socket_base::shutdown_send, ignored);
    Drain(sink, std::move(drained));
  }
  template <class Drained>
  void Drain(boost::asio::mutable_buffer sink, Drained drained) {
    Lowest().async_read_some(sink, [this, sink, drained = std::move(drained)](boost::system::error_code ec,
                                                                             std::size_t) mutable {
      if (ec) return drained(ec);
      Drain(sink, std::move(drained));
    });
  }

  struct NoSocket {};
  using TransportSlot = std::conditional_t<IsTls, std::optional<Stream>, Stream>;
  using RawSlot = std::conditional_t<IsTls, Socket, NoSocket>;

  static TransportSlot FirstTransport(Socket& socket) {
    if constexpr (IsTls) {
      return std::nullopt;
    } else {
      return std::move(socket);
    }
  }
  static RawSlot FirstRaw(Socket& socket) {
    if constexpr (IsTls) {
      return std::move(socket);
    } else {
      return NoSocket{};
    }
  }

  TransportSlot Transport;
  [[no_unique_address]] RawSlot Raw;  // a TLS connection's socket until StartTls
  bool ClientWatched = false;  // a wait of WhenClientGone is under way
  std::size_t ReadLowWater = 1;  // the socket's SO_RCVLOWAT (see WhenFirstRecordWhole)
};

}  // namespace sentrova::platform::http_server
