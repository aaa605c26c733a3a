#pragma once

// A parameterised test's name from its case's description (the case's `what`),
// with every character GoogleTest does not take in a name made '_'.

#include <cctype>
#include <string>

#include <gtest/gtest.h>

template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& info) {
    std::string name = info.param.what;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}
