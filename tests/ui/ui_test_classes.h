// The window's test classes, each run on its own by name.
#pragma once

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace tavuitest {

using TestFactory = std::function<std::unique_ptr<QObject>()>;
std::map<std::string, TestFactory>& Registry();
std::unique_ptr<QObject> MakeTest(const std::string& name);

struct Registration {
    Registration(const char* name, TestFactory factory) { Registry()[name] = std::move(factory); }
};

}  // namespace tavuitest

#define TAV_UI_TEST(Class) \
    static const tavuitest::Registration registration_##Class(#Class, [] { return std::make_unique<Class>(); });
