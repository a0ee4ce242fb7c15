#pragma once
// Helpers the recognition library's command forms share (its own .cpp files
// only): writers and readers that turn an exception into "false", and the
// compressed list value with its inflate cap.

#include <cstddef>
#include <exception>
#include <string_view>

#include "core/CommParams.h"
#include "model/ParamsHelpers.h"

namespace sentrova::recognition::command_params {

// Writers answer true, or false when something raised (what was written stays).
template <class F>
bool Write(F&& write) {
  try {
    write();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Readers answer what the read answers, or false when something raised.
template <class F>
bool Read(F&& read) {
  try {
    return read();
  } catch (const std::exception&) {
    return false;
  }
}

// A compressed list value: a missing one is an empty list; one that is there
// but does not inflate within cap fails the load (the list then empty).
template <class L>
bool LoadCompressedList(core::TCommParams& params, std::string_view name, L& list, std::size_t cap) {
  core::TBytes block;
  if (!model::ReadCompressedBlock(params, name, block, cap)) {
    list.Clear();
    return false;
  }
  return list.Deserialize(block);
}

}  // namespace sentrova::recognition::command_params
