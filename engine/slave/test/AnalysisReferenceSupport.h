#pragma once

// Reference values from Debian's numpy and scipy: a Python program's printed numbers, one per line.

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace vnl::core::test {

/// The numbers `program` prints with /usr/bin/python3 (the interpreter Debian's numpy and scipy belong to); empty
/// when it cannot run.
inline std::vector<double> pythonReference(const std::string& program) {
    const std::string path = "/tmp/analysis-reference-" + std::to_string(::getpid()) + ".py";
    std::ofstream(path) << program;
    std::vector<double> values;
    if (FILE* pipe = ::popen(("/usr/bin/python3 " + path).c_str(), "r")) {
        double value = 0.0;
        while (std::fscanf(pipe, "%lf", &value) == 1) {
            values.push_back(value);
        }
        ::pclose(pipe);
    }
    std::remove(path.c_str());
    return values;
}

} // namespace vnl::core::test
