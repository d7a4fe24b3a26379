// handles_test.cpp -- placeholder, filled with the owned handles' tests.
#include "tests/embed/embed_fixture.hpp"
