// The one translation unit that compiles Boost.JSON and Boost.URL (both header-only here).
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
