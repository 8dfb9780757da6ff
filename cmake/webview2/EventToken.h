#pragma once
// The WebView2 SDK includes "EventToken.h"; MinGW-w64 ships it as
// <eventtoken.h>, which a case-sensitive file system does not find.
#include <eventtoken.h>
