#!/usr/bin/env bash
# Runs scripts/check-layering.sh on small trees built in a temporary folder: a
# tree that keeps to the layering passes, and adding one include to it either
# still passes or fails with exactly the expected message.
set -uo pipefail

checker="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/check-layering.sh"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# shellcheck source=tests/layering/check-test-support.sh
source "$(dirname "${BASH_SOURCE[0]}")/check-test-support.sh"

# A small tree with a file or two in every folder, each using what its folder may.
clean="$tmp/clean"
mkdir -p "$clean"
(
  cd "$clean"
  put platform/Ansi.h '#pragma once' '#include <string>'
  put platform/Ansi.cpp '#include "platform/Ansi.h"'
  put platform/IoContexts.h '#pragma once' '#include <boost/asio/io_context.hpp>'
  put platform/HttpServer.cpp '#include "platform/IoContexts.h"' '#include <boost/beast/http.hpp>' \
    '#include <boost/asio/ssl/stream.hpp>' '#include <openssl/ssl.h>' '#include <openssl/x509_vfy.h>' '#include <curl/curl.h>'
  put core/Types.h '#pragma once' '#include "platform/Ansi.h"'
  put core/Foo.h '#pragma once'
  put core/Helpers.cpp '#include "core/Types.h"' '#include <zlib.h>'
  put core/Ciphers.cpp '#include <openssl/evp.h>' '#include <openssl/rand.h>'
  put core/JSONText.h '#pragma once' '#include <nlohmann/json_fwd.hpp>'
  put core/JSONText.cpp '#include "core/JSONText.h"' '#include <nlohmann/json.hpp>'
  put net/Socket.h '#pragma once' '#include "platform/IoContexts.h"'
  put net/Socket.cpp '#include "net/Socket.h"' '#include <boost/asio/ip/tcp.hpp>' '#include <openssl/ssl.h>'
  put net/exec/Timer.h '#pragma once' '#include "core/Types.h"'
  put net/socket/Sock.h '#pragma once' '#include "net/exec/Timer.h"'
  put net/http/Client.h '#pragma once' '#include "net/socket/Sock.h"'
  put media/Jpeg.h '#pragma once' '#include "core/Types.h"'
  put media/Jpeg.cpp '#include "media/Jpeg.h"' '#include <jpeglib.h>' \
    '#include <libavcodec/avcodec.h>' '#include <libswscale/swscale.h>'
  put media/VideoDecoding.h '#pragma once' '#include "media/Jpeg.h"'
  put media/VideoDecoding.cpp '#include "media/VideoDecoding.h"'
  put media/VideoDecoderJPEG.h '#pragma once' '#include "media/VideoDecoding.h"'
  put media/VideoDecoderJPEG.cpp '#include "media/VideoDecoderJPEG.h"' '#include <jpeglib.h>'
  put media/BuiltInVideoDecoders.cpp '#include "media/VideoDecoderJPEG.h"' '#include "media/VideoDecoding.h"'
  put bridge/shared/PlatewiseLog.h '#pragma once' '#include "core/Types.h"'
  put bridge/shared/PlatewiseLog.cpp '#include "bridge/shared/PlatewiseLog.h"'
  put bridge/Server.h '#pragma once' '#include "bridge/shared/PlatewiseLog.h"' '#include "media/Jpeg.h"'
  put bridge/drivers/BridgeRequest.h '#pragma once' '#include "bridge/shared/PlatewiseLog.h"'
  put bridge/drivers/BridgeRequestRoutines.h '#pragma once' '#include "bridge/shared/PlatewiseLog.h"'
  put bridge/drivers/BridgeRequest.cpp '#include "bridge/drivers/BridgeRequest.h"' \
    '#include "bridge/drivers/BridgeRequestRoutines.h"' '#include "bridge/Server.h"'
  put bridge/drivers/BridgeRequestHTTP.hpp '#pragma once' '#include "bridge/drivers/BridgeRequest.h"'
  put bridge/drivers/BridgeRequestHTTP.cc '#include "bridge/drivers/BridgeRequestHTTP.hpp"'
  put bridge/drivers/JOSETokens.cpp '#include <openssl/pem.h>' '#include <openssl/x509.h>' '#include <nlohmann/json.hpp>'
  put database_service/Odbc.h '#pragma once' '#include "core/Types.h"'
  put database_service/Odbc.cpp '#include "database_service/Odbc.h"' '#include "bridge/shared/PlatewiseLog.h"'
  put programs/platewise/main.cpp '#include "bridge/Server.h"' '#include "bridge/drivers/BridgeRequestHTTP.hpp"' \
    '#include "database_service/Odbc.h"' '#include <nlohmann/json.hpp>'
  # Not checked: test, bench and fuzz folders, and files that are not C++ sources.
  put tests/core/TypesTest.cpp '#include "Local.h"' '#include "bridge/Server.h"' '#include <jpeglib.h>'
  put bench/Bench.cpp '#include "../core/Types.h"'
  put fuzz/Fuzz.cc '#include "bridge/drivers/BridgeRequestHTTP.hpp"'
  put tests/net/SocketTest.cpp '#include <boost/beast/http.hpp>' '#include <curl/curl.h>'
  put tests/e2e/MonitoringStream.h '#pragma once' '#include <nlohmann/json.hpp>'
  put core/NOTES.txt '#include "bridge/Server.h"'
  put core/Types.h.orig '#include "bridge/Server.h"'
)
clean_files=34


run "$clean"
expected="layering: $clean_files files checked, no forbidden include"
if [ "$rc" = 0 ] && [ "$out" = "$expected" ]; then pass; else
  fail "a tree that keeps to the layering passes" "expected: $expected (exit 0)" "got: $out $err (exit $rc)"
fi

# Without an argument, the checker checks the repository it sits in.
mkdir -p "$clean/scripts"
cp "$checker" "$clean/scripts/"
out="$(cd / && bash "$clean/scripts/check-layering.sh" 2>&1)"
rc=$?
rm -r "$clean/scripts"
if [ "$rc" = 0 ] && [ "$out" = "$expected" ]; then pass; else
  fail "without an argument the repository holding the script is checked" "got: $out (exit $rc)"
fi

run "$tmp/no-such-folder"
if [ "$rc" = 2 ] && [ -z "$out" ]; then pass; else
  fail "a root that is not a folder is a usage error" "got: $out $err (exit $rc)"
fi

# One include added to the clean tree, on line 2 of the named file (which is
# created, or replaced). Expected: "ok", or the lines the checker prints,
# joined by " && " (a base that includes its member closes a cycle as well).
cases=(
  # Forbidden edges.
  'core/Bad.h                       | #include "bridge/Server.h"                   | core/Bad.h:2: core/ may not include "bridge/Server.h" (core/ may include only core/, platform/)'
  'platform/Bad.cpp                 | #include "core/Types.h"                      | platform/Bad.cpp:2: platform/ may not include "core/Types.h" (platform/ may include only platform/)'
  'core/Bad.cpp                     | #include "platformx/Thing.h"                 | core/Bad.cpp:2: core/ may not include "platformx/Thing.h" (core/ may include only core/, platform/)'
  'media/Bad.cpp                    | #include "bridge/shared/PlatewiseLog.h"      | media/Bad.cpp:2: media/ may not include "bridge/shared/PlatewiseLog.h" (media/ may include only media/, core/, platform/)'
  'model/Plate.h                    | #include "net/Socket.h"                      | model/Plate.h:2: model/ may not include "net/Socket.h" (model/ may include only model/, core/, platform/)'
  'net/exec/Bad.cpp                 | #include "net/socket/Sock.h"                 | net/exec/Bad.cpp:2: net/exec/ may not include "net/socket/Sock.h" (net/exec/ may include only net/exec/, core/, platform/)'
  'net/socket/Bad.h                 | #include "net/http/Client.h"                 | net/socket/Bad.h:2: net/socket/ may not include "net/http/Client.h" (net/socket/ may include only net/socket/, net/exec/, core/, platform/)'
  'bridge/shared/Bad.h              | #include "bridge/drivers/BridgeRequest.h"    | bridge/shared/Bad.h:2: bridge/shared/ may not include "bridge/drivers/BridgeRequest.h" (bridge/shared/ may include only bridge/shared/, core/, platform/)'
  'bridge/shared/Bad.cpp            | #include "bridge/Server.h"                   | bridge/shared/Bad.cpp:2: bridge/shared/ may not include "bridge/Server.h" (bridge/shared/ may include only bridge/shared/, core/, platform/)'
  'bridge/soap/Bad.cpp              | #include "bridge/drivers/BridgeRequest.h"    | bridge/soap/Bad.cpp:2: bridge/soap/ may not include "bridge/drivers/BridgeRequest.h" (bridge/soap/ may include only bridge/soap/, bridge/shared/, core/, platform/)'
  'database_service/Bad.cpp         | #include "bridge/Server.h"                   | database_service/Bad.cpp:2: database_service/ may not include "bridge/Server.h" (database_service/ may include only database_service/, bridge/shared/, core/, platform/)'
  'media/Bad.h                      | #include <jpeglib.h>                         | media/Bad.h:2: media/ may not include <jpeglib.h> in a header: codec headers are included only from media/ .cpp files'
  'core/Bad.cpp                     | #include <libavcodec/avcodec.h>              | core/Bad.cpp:2: core/ may not include <libavcodec/avcodec.h>: codec headers are included only from media/ .cpp files'
  'bridge/Bad.h                     | #include <turbojpeg.h>                       | bridge/Bad.h:2: bridge/ may not include <turbojpeg.h>: codec headers are included only from media/ .cpp files'
  'bridge/drivers/BridgeRequest.cpp | #include "bridge/drivers/BridgeRequestHTTP.hpp" | bridge/drivers/BridgeRequest.cpp:2: bridge/drivers/BridgeRequest.cpp may not include "bridge/drivers/BridgeRequestHTTP.hpp": the driver base never includes a driver (from bridge/drivers/ it includes only bridge/drivers/BridgeRequest.h, bridge/drivers/BridgeRequestRoutines.h) && bridge/drivers/BridgeRequest.cpp:2: include cycle bridge/drivers/BridgeRequest -> bridge/drivers/BridgeRequestHTTP -> bridge/drivers/BridgeRequest: no include runs back (a unit that a lower one needs moves down; one that reports up is handed a sink)'
  'bridge/drivers/BridgeRequest.h   | #include "bridge/drivers/BridgeRequestHTTP.hpp" | bridge/drivers/BridgeRequest.h:2: bridge/drivers/BridgeRequest.h may not include "bridge/drivers/BridgeRequestHTTP.hpp": the driver base never includes a driver (from bridge/drivers/ it includes only bridge/drivers/BridgeRequest.h, bridge/drivers/BridgeRequestRoutines.h) && bridge/drivers/BridgeRequest.h:2: include cycle bridge/drivers/BridgeRequest -> bridge/drivers/BridgeRequestHTTP -> bridge/drivers/BridgeRequest: no include runs back (a unit that a lower one needs moves down; one that reports up is handed a sink)'
  # Include cycles between units (a header and its source), directly or through others.
  'media/Jpeg.h                     | #include "media/VideoDecoding.h"             | media/Jpeg.h:2: include cycle media/Jpeg -> media/VideoDecoding -> media/Jpeg: no include runs back (a unit that a lower one needs moves down; one that reports up is handed a sink)'
  'media/Jpeg.cpp                   | #include "media/VideoDecoderJPEG.h"          | media/Jpeg.cpp:2: include cycle media/Jpeg -> media/VideoDecoderJPEG -> media/VideoDecoding -> media/Jpeg: no include runs back (a unit that a lower one needs moves down; one that reports up is handed a sink)'
  'core/Foo.h                       | #include "core/Helpers.h"                    | ok'
  # Third-party headers outside the files the design gives them.
  'net/Socket.cpp                   | #include <boost/beast/http.hpp>              | net/Socket.cpp:2: net/ may not include <boost/beast/http.hpp>: Boost.Beast is included only from platform/'
  'bridge/Server.cpp                | #include <boost/beast/core.hpp>              | bridge/Server.cpp:2: bridge/ may not include <boost/beast/core.hpp>: Boost.Beast is included only from platform/'
  'programs/platewise/Main.cpp      | #include <boost/beast.hpp>                   | programs/platewise/Main.cpp:2: programs/ may not include <boost/beast.hpp>: Boost.Beast is included only from platform/'
  'net/Socket.h                     | #include <boost/asio/ip/tcp.hpp>             | net/Socket.h:2: net/ may not include <boost/asio/ip/tcp.hpp> in a header: Boost.Asio is included only from platform/ and net/ .cpp files'
  'model/Plate.cpp                  | #include <boost/asio.hpp>                    | model/Plate.cpp:2: model/ may not include <boost/asio.hpp>: Boost.Asio is included only from platform/ and net/ .cpp files'
  'database_service/Bad.cpp         | #include "boost/asio/post.hpp"               | database_service/Bad.cpp:2: database_service/ may not include "boost/asio/post.hpp": Boost.Asio is included only from platform/ and net/ .cpp files'
  'net/Tls.h                        | #include <openssl/ssl.h>                     | net/Tls.h:2: net/ may not include <openssl/ssl.h> in a header: OpenSSL'"'"'s TLS headers are included only from platform/ and net/ .cpp files'
  'core/Bad.cpp                     | #include <openssl/tls1.h>                    | core/Bad.cpp:2: core/ may not include <openssl/tls1.h>: OpenSSL'"'"'s TLS headers are included only from platform/ and net/ .cpp files'
  'recognition/Client.cpp           | #include <openssl/x509_vfy.h>                | recognition/Client.cpp:2: recognition/ may not include <openssl/x509_vfy.h>: OpenSSL'"'"'s TLS headers are included only from platform/ and net/ .cpp files'
  # recognition/'s inner folders, each beneath the next, and its start-up entry above them.
  'recognition/records/Plate.h      | #include "recognition/commands/Get.h"        | recognition/records/Plate.h:2: recognition/records/ may not include "recognition/commands/Get.h" (recognition/records/ may include only recognition/records/, model/, net/, media/, core/, platform/)'
  'recognition/drivers/Driver.cpp   | #include "recognition/RecognitionRoutines.h" | recognition/drivers/Driver.cpp:2: recognition/drivers/ may not include "recognition/RecognitionRoutines.h" (recognition/drivers/ may include only recognition/drivers/, recognition/processing/, recognition/protocol/, recognition/commands/, recognition/records/, model/, net/, media/, core/, platform/)'
  'bridge/drivers/Camera.cpp        | #include <curl/curl.h>                       | bridge/drivers/Camera.cpp:2: bridge/ may not include <curl/curl.h>: libcurl is included only from platform/'
  'net/Http.cpp                     | #include <curl/easy.h>                       | net/Http.cpp:2: net/ may not include <curl/easy.h>: libcurl is included only from platform/'
  'platform/Collation.h             | #include <unicode/ucol.h>                    | platform/Collation.h:2: platform/ may not include <unicode/ucol.h> in a header: ICU is included only from platform/ .cpp files'
  'model/Names.cpp                  | #include <unicode/coll.h>                    | model/Names.cpp:2: model/ may not include <unicode/coll.h>: ICU is included only from platform/ .cpp files'
  'bridge/Bad.h                     | #include <nlohmann/json.hpp>                 | bridge/Bad.h:2: bridge/ may not include <nlohmann/json.hpp> in a header: nlohmann/json.hpp is included only from .cpp files (headers use nlohmann/json_fwd.hpp)'
  'platform/Json.hpp                | #include <nlohmann/json.hpp>                 | platform/Json.hpp:2: platform/ may not include <nlohmann/json.hpp> in a header: nlohmann/json.hpp is included only from .cpp files (headers use nlohmann/json_fwd.hpp)'
  # A family'"'"'s base and its members.
  'media/VideoDecoding.cpp          | #include "media/VideoDecoderJPEG.h"          | media/VideoDecoding.cpp:2: media/VideoDecoding.cpp may not include "media/VideoDecoderJPEG.h": the decoder base never includes a decoder (it includes nothing from media/VideoDecoder*) && media/VideoDecoderJPEG.h:2: include cycle media/VideoDecoderJPEG -> media/VideoDecoding -> media/VideoDecoderJPEG: no include runs back (a unit that a lower one needs moves down; one that reports up is handed a sink)'
  'media/VideoDecoding.h            | #include "media/BuiltInVideoDecoders.h"      | media/VideoDecoding.h:2: media/VideoDecoding.h may not include "media/BuiltInVideoDecoders.h": the decoder base never includes a decoder (it includes nothing from media/BuiltInVideoDecoders*) && media/BuiltInVideoDecoders.cpp:2: include cycle media/BuiltInVideoDecoders -> media/VideoDecoding -> media/BuiltInVideoDecoders: no include runs back (a unit that a lower one needs moves down; one that reports up is handed a sink)'
  'core/Bad.cpp                     | #include "Foo.h"                             | core/Bad.cpp:2: core/ may not include "Foo.h": includes are written from the repository root (here "core/Foo.h")'
  'core/Bad.cpp                     | #include "Missing.h"                         | core/Bad.cpp:2: core/ may not include "Missing.h": includes are written from the repository root'
  'bridge/Bad.cpp                   | #include "../core/Types.h"                   | bridge/Bad.cpp:2: bridge/ may not include "../core/Types.h": includes are written from the repository root'
  'programs/platewise/Bad.cpp       | #include "main.h"                            | programs/platewise/Bad.cpp:2: programs/ may not include "main.h": includes are written from the repository root'
  'core/Bad.cpp                     |   #  include   "bridge/Server.h"  // spaced   | core/Bad.cpp:2: core/ may not include "bridge/Server.h" (core/ may include only core/, platform/)'
  # Allowed edges.
  'net/http/Reader.cpp              | #include "net/exec/Timer.h"                  | ok'
  'media/Codec.cpp                  | #include <jpeglib.h>                         | ok'
  'core/Zip.h                       | #include <zlib.h>                            | ok'
  'bridge/Client.cpp                | #include "bridge/shared/PlatewiseLog.h"      | ok'
  'bridge/drivers/Camera.cpp        | #include "bridge/drivers/BridgeRequestHTTP.hpp" | ok'
  'bridge/drivers/Camera.cpp        | #include "media/Jpeg.h"                      | ok'
  'bridge/soap/Proxy.cpp            | #include "bridge/shared/PlatewiseLog.h"      | ok'
  'database_service/Log.cpp         | #include "bridge/shared/PlatewiseLog.h"      | ok'
  'programs/tool/main.cpp           | #include "bridge/drivers/BridgeRequest.h"    | ok'
  'recognition/Reader.h             | #include "media/Jpeg.h"                      | ok'
  'recognition/drivers/Driver.cpp   | #include "recognition/records/Plate.h"       | ok'
  'recognition/Routines.cpp         | #include "recognition/drivers/Driver.h"      | ok'
  'tests/bridge/Test.cpp            | #include "Fixture.h"                         | ok'
  'media/VideoDecoding.cpp          | #include "media/Jpeg.h"                      | ok'
  'media/BuiltInVideoDecoders.cpp   | #include "media/VideoDecoderJPEG.h"          | ok'
  'net/Socket.cpp                   | #include <boost/asio/ssl/stream.hpp>         | ok'
  'platform/Tls.h                   | #include <boost/asio/ssl/context.hpp>        | ok'
  'platform/Http.hpp                | #include <boost/beast/http/message.hpp>      | ok'
  'platform/Collation.cpp           | #include <unicode/ucol.h>                    | ok'
  'core/Cipher.cpp                  | #include <openssl/evp.h>                     | ok'
  'bridge/drivers/Jose.cpp          | #include <openssl/x509.h>                    | ok'
  'bridge/Json.h                    | #include <nlohmann/json_fwd.hpp>             | ok'
  'database_service/Rest.cpp        | #include <nlohmann/json.hpp>                 | ok'
)

for entry in "${cases[@]}"; do
  IFS='|' read -r file include expected <<<"$entry"
  trim file
  trim include
  trim expected
  run_with_line "$clean" "$file" "$include"
  name="$file: $include"
  if [ "$expected" = ok ]; then
    if [ "$rc" = 0 ] && [[ "$out" == *"no forbidden include" ]]; then pass; else
      fail "$name is allowed" "got: $out (exit $rc)"
    fi
  else
    lines="${expected// && /$'\n'}"
    mapfile -t expected_lines <<<"$lines"
    count=${#expected_lines[@]}
    summary="layering: $count forbidden include$([ "$count" = 1 ] || echo s) in "
    if [ "$rc" = 1 ] && [ "$out" = "$lines" ] && [[ "$err" == "$summary"* ]]; then pass; else
      fail "$name is refused" "expected: $lines" "got: $out (exit $rc)" "stderr: $err"
    fi
  fi
done

# A cycle on a line of ALLOWED_CYCLES passes while it is taken apart; a unit
# that joins it is refused all the same.
allowing="$tmp/allowing-check-layering.sh"
sed '/^ALLOWED_CYCLES=(/a\
  "media/Jpeg media/VideoDecoding | being taken apart"' "$checker" >"$allowing"
cycle="$tmp/allowed-cycle"
cp -r "$clean" "$cycle"
put "$cycle/media/Jpeg.h" '#pragma once' '#include "media/VideoDecoding.h"'
out="$(bash "$allowing" "$cycle" 2>&1)"
rc=$?
if [ "$rc" = 0 ] && [ "$out" = "layering: $clean_files files checked, no forbidden include" ]; then pass; else
  fail "a cycle on a line of ALLOWED_CYCLES passes" "got: $out (exit $rc)"
fi
put "$cycle/media/Jpeg.cpp" '#include "media/VideoDecoderJPEG.h"'
out="$(bash "$allowing" "$cycle" 2>/dev/null)"
rc=$?
if [ "$rc" = 1 ] && [[ "$out" == "media/Jpeg.h:2: include cycle media/Jpeg -> media/VideoDecoding -> media/Jpeg: "* ]]; then pass; else
  fail "a unit that joins an allowed cycle is refused" "got: $out (exit $rc)"
fi

# A document or source that points to the team's shared folder beside the
# repository is refused, wherever it stands; the pattern is split so that this
# script does not point there itself.
outside="$tmp/outside"
cp -r "$clean" "$outside"
put "$outside/README.md" '# Notes' "See ../""shared/DESIGN.md for the decisions."
put "$outside/core/Types.h" '#pragma once' '#include "platform/Ansi.h"' "// as ../""shared/ says"
run "$outside"
if [ "$rc" = 1 ] && [ "$out" = "README.md:2: points outside the repository (to the team's shared folder), which a clone does not have
core/Types.h:3: points outside the repository (to the team's shared folder), which a clone does not have" ] && [ "$err" = "layering: 2 lines pointing outside the repository" ]; then pass; else
  fail "documents and sources pointing outside the repository are refused" "got: $out (exit $rc)" "stderr: $err"
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
