// Where the output goes: its pieces handed on in order, several at once
// where they are ready together, so that they go out in one write.
#pragma once

#include <functional>
#include <span>
#include <string_view>

namespace zuvex {

// Hands on the next pieces of the output, in order; false to stop.
using PutPieces = std::function<bool(std::span<const std::string_view> pieces)>;

}  // namespace zuvex
