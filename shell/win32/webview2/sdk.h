// The engine's SDK header, included as a system header (its own code is not held to this
// project's warnings), with the declarations the mingw-w64 headers lack.
#pragma once

#include <objbase.h>
#include <windows.h>

#pragma GCC system_header
#include <WebView2.h>
