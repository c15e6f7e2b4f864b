#include "app.hpp"

#include "common/self_path.hpp"

int main() { return calvorinth::bridge::run_bridge(calvorinth::executable_path().parent_path()); }
