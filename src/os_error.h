#pragma once

#include "errors.h"

namespace nv {

// A failed file operation.
class OsError : public RuntimeError {
public:
    using RuntimeError::RuntimeError;
};

}  // namespace nv
