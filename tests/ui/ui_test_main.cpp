// Runs one of the window's test classes, named as the first argument:
//   tavolin_ui_tests ShellTest [QtTest options]
#include <QApplication>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "log/logger.h"
#include "ui/language.h"
#include "ui/shell.h"
#include "ui/ui_test_classes.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TestClass [QtTest options]\n", argv[0]);
        return 2;
    }
    const std::string which = argv[1];
    QApplication app(argc, argv);
    // The program's log, for a look after a failure: build/ui_tests.log.
    tav::Log().Configure(tav::Logger::kDefaultKeep, tav::Logger::kDefaultLimit, TAVOLIN_TEST_LOG);
    tav::ui::PrepareApplication();
    std::unique_ptr<QObject> test = tavuitest::MakeTest(which);
    if (!test) {
        std::fprintf(stderr, "no test class %s\n", which.c_str());
        return 2;
    }
    // QtTest sees the program name and the options after the class.
    std::vector<char*> args{argv[0]};
    for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
    return QTest::qExec(test.get(), static_cast<int>(args.size()), args.data());
}
