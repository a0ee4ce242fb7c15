#pragma once
// Secrets never reach a log file in the clear: the one masking of both
// programs' log texts. Any thread.

#include <string>
#include <string_view>

namespace sentrova::bridge {

// The copy of a log text with secrets replaced by "***": the password of a
// URL's user information, and the values of members, parameters, elements and
// header lines whose names speak of passwords, tokens, secrets, keys of an API
// or authorisation ("password": "x", token=x, <Senha>x</Senha>,
// Authorization: Bearer x, {"Key":"token","Value":"x"}).
std::string MaskSecretsForLog(std::string_view text);

// What a log line shows for a password field: a run of stars of fixed length
// ("*****"), so that not even its length shows; empty when there is no
// password, so a missing one stays visible as such.
std::string MaskPassword(std::string_view password);

}  // namespace sentrova::bridge
