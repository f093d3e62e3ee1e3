// VELMORA_KERNELS as a process sees it at its start: "scalar" forces the
// baseline code, anything else (or nothing) leaves the choice to the
// processor, which takes AVX2 where it has it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "arKernels.h"
#include "scratch_path.h"
#include "tool_run.h"

namespace velmora {
namespace {

constexpr const char *kVariable = "VELMORA_KERNELS";

// Sets the variable (or removes it) for the children started meanwhile.
class KernelsVariable {
public:
    explicit KernelsVariable(const std::optional<std::string> &value)
    {
        if (const char *now = std::getenv(kVariable)) saved_ = now;
        if (value) {
            setenv(kVariable, value->c_str(), 1);
        } else {
            unsetenv(kVariable);
        }
    }
    ~KernelsVariable()
    {
        if (saved_) {
            setenv(kVariable, saved_->c_str(), 1);
        } else {
            unsetenv(kVariable);
        }
    }
    KernelsVariable(const KernelsVariable &) = delete;
    KernelsVariable &operator=(const KernelsVariable &) = delete;

private:
    std::optional<std::string> saved_;
};

struct VariableCase {
    std::optional<std::string> value;
    bool                       forcesScalar;
};

const VariableCase kVariableCases[] = {
    {std::nullopt, false},
    {"scalar", true},
    {"avx2", false},
    {"", false},
    {"Scalar", false},   // the name is matched exactly
    {"scalar ", false},
    {"sse2", false},
};

TEST(KernelsVariable, ScalarForcesTheBaselineCodeAndAnythingElseLeavesTheProcessorsChoice)
{
    const std::string fastest = processorHas(Kernels::kAvx2) ? "avx2" : "scalar";
    for (const VariableCase &c : kVariableCases) {
        const std::string shown = c.value ? "\"" + *c.value + "\"" : "unset";
        KernelsVariable variable(c.value);
        const ToolRun run = runTool(VELMORA_KERNELS_REPORT, {});
        EXPECT_EQ(run.status, 0) << shown << ": " << run.err;
        EXPECT_EQ(run.out, (c.forcesScalar ? std::string("scalar") : fastest) + "\n") << shown;
    }
    removeScratchFiles();
}

}  // namespace
}  // namespace velmora
