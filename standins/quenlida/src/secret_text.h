#pragma once
#include "controlkit/secret_text.h"

namespace quenlida {

using controlkit::SecretText;

}  // namespace quenlida
