#pragma once
#include <expected>

// Binds `var` to the result of a wire read and returns its failure from the enclosing
// decoder, which must itself return a WireResult.
#define OMBREL_READ(var, expr) \
  auto var = (expr);           \
  if (!var) return std::unexpected(var.error())
