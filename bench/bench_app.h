#pragma once
// The widget application the interface benchmarks run in.

#include <QApplication>

#include <benchmark/benchmark.h>

#include <string>

namespace nv::bench {

// The widget application of a benchmark, on the offscreen platform unless
// another is named, with the fonts of `fonts` when given. Never destroyed:
// Qt's own caches, made after it, would be gone first.
inline QApplication& offscreen_application(const char* name, const char* fonts = nullptr)
{
    static std::string program = name;
    static int argc = 1;
    static char* argv[] = {program.data(), nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (fonts != nullptr)
        qputenv("KELDRIN_FONTS", fonts);
    static auto* app = new QApplication(argc, argv);
    return *app;
}

// The body of a benchmark program's main that needs a widget application of
// its own making: on the offscreen platform unless another is named.
inline int run_in_application(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace nv::bench
