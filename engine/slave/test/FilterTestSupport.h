#pragma once

// Frequency responses for the filter tests: magnitudes measured from an impulse response through the real FFT,
// rational sections evaluated in double, and the check of a measured response against scipy.signal.freqz of the
// same coefficients (testing/filter-response/check_response.py, run with Debian's python3 and python3-scipy).

#include "platform/signal-kit/RealFftPlan.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#ifndef FILTER_RESPONSE_CHECKER
#error "FILTER_RESPONSE_CHECKER names the response checker script"
#endif
#ifndef FILTER_RESPONSE_PYTHON
#define FILTER_RESPONSE_PYTHON "/usr/bin/python3"
#endif

extern char** environ;

namespace vnl::common_atoms::test {

/// log2 of the impulse-response length.
inline constexpr int kResponseOrder = 16;
/// Frames of an impulse response.
inline constexpr int kResponseLength = 1 << kResponseOrder;

/// The frequency of FFT bin `bin` at `rate`.
inline double binFrequency(int bin, double rate) {
    return bin * rate / kResponseLength;
}

/// The nearest FFT bin of `frequency`.
inline int binOf(double frequency, double rate) {
    return static_cast<int>(std::lround(frequency * kResponseLength / rate));
}

/// About `count` bins spaced evenly on a log scale from `low` to `high` Hz, each once.
inline std::vector<int> logBins(double low, double high, int count, double rate) {
    std::vector<int> bins;
    for (int i = 0; i < count; ++i) {
        const int bin = binOf(low * std::pow(high / low, static_cast<double>(i) / (count - 1)), rate);
        if (bins.empty() || bin > bins.back()) {
            bins.push_back(bin);
        }
    }
    return bins;
}

/// The magnitudes in dB of `impulse` (kResponseLength frames) at `bins`.
inline std::vector<double> measuredDb(const std::vector<float>& impulse, const std::vector<int>& bins) {
    signalkit::RealFftPlan plan(kResponseOrder, signalkit::FftScaling::InverseByN);
    std::vector<float> spectrum(kResponseLength + 2);
    plan.forwardToCcs(impulse.data(), spectrum.data());
    std::vector<double> result;
    for (int bin : bins) {
        const double magnitude = std::hypot(spectrum[2 * bin], spectrum[2 * bin + 1]);
        result.push_back(20.0 * std::log10(std::max(magnitude, 1e-30)));
    }
    return result;
}

/// One rational section b(z^-1) / a(z^-1).
struct Section {
    std::vector<double> b;
    std::vector<double> a;
};

/// The magnitude in dB of the cascade `sections` at `frequency`.
inline double sectionsDb(const std::vector<Section>& sections, double frequency, double rate) {
    const std::complex<double> zInverse = std::polar(1.0, -2.0 * std::numbers::pi * frequency / rate);
    std::complex<double> h = 1.0;
    for (const Section& section : sections) {
        const auto polynomial = [&](const std::vector<double>& c) {
            std::complex<double> sum = 0.0;
            std::complex<double> power = 1.0;
            for (double coefficient : c) {
                sum += coefficient * power;
                power *= zInverse;
            }
            return sum;
        };
        h *= polynomial(section.b) / polynomial(section.a);
    }
    return 20.0 * std::log10(std::max(std::abs(h), 1e-30));
}

/// A measured response and the coefficients it should have.
struct ResponseCase {
    std::string name;
    double rate = 48000.0;
    std::vector<Section> sections;
    std::vector<double> frequencies;
    std::vector<double> magnitudeDb;
    double toleranceDb = 0.1;
    double floorDb = -200.0;
};

/// The case as the checker reads it.
inline std::string toJson(const ResponseCase& c) {
    std::ostringstream out;
    out << std::setprecision(17);
    const auto list = [&](const std::vector<double>& values) {
        out << '[';
        for (size_t i = 0; i < values.size(); ++i) {
            out << (i > 0 ? ", " : "") << values[i];
        }
        out << ']';
    };
    out << "{\"name\": \"" << c.name << "\", \"sample_rate\": " << c.rate << ", \"sections\": [";
    for (size_t i = 0; i < c.sections.size(); ++i) {
        out << (i > 0 ? ", " : "") << "{\"b\": ";
        list(c.sections[i].b);
        out << ", \"a\": ";
        list(c.sections[i].a);
        out << '}';
    }
    out << "], \"frequencies\": ";
    list(c.frequencies);
    out << ", \"magnitude_db\": ";
    list(c.magnitudeDb);
    out << ", \"tolerance_db\": " << c.toleranceDb << ", \"floor_db\": " << c.floorDb << '}';
    return out.str();
}

/// Runs the checker on `c`; its exit status (0 within tolerance), or -1 when it could not run.
inline int checkWithScipy(const ResponseCase& c) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("filter-response-" + std::to_string(::getpid()) + "-" + c.name + ".json");
    {
        std::ofstream file(path);
        file << toJson(c);
    }
    std::string python = FILTER_RESPONSE_PYTHON;
    std::string script = FILTER_RESPONSE_CHECKER;
    std::string casePath = path.string();
    char* argv[] = {python.data(), script.data(), casePath.data(), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, python.c_str(), nullptr, nullptr, argv, environ) != 0) {
        std::filesystem::remove(path);
        return -1;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::filesystem::remove(path);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// Expects `c`'s measured magnitudes within its tolerance of `closedForm(frequency)` in dB (points where the closed
/// form lies below the floor are skipped), then the same against scipy.
template <typename ClosedForm> void expectResponse(const ResponseCase& c, ClosedForm closedForm) {
    double worst = 0.0;
    double worstFrequency = 0.0;
    for (size_t i = 0; i < c.frequencies.size(); ++i) {
        const double expected = closedForm(c.frequencies[i]);
        if (expected < c.floorDb) {
            continue;
        }
        const double deviation = std::abs(c.magnitudeDb[i] - expected);
        if (deviation > worst) {
            worst = deviation;
            worstFrequency = c.frequencies[i];
        }
    }
    EXPECT_LE(worst, c.toleranceDb) << c.name << ": against the closed form at " << worstFrequency << " Hz";
    EXPECT_EQ(checkWithScipy(c), 0) << c.name << ": against scipy.signal.freqz";
}

} // namespace vnl::common_atoms::test
