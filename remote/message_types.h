// Plain types that the remote message's description names (remote/message.idl).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
