#include "test_files.h"

#include "program.h"

ProgramResult RunProgram(const std::vector<std::string>& args, const std::string& workDir,
                         const std::vector<std::string>& env, int timeoutMs) {
    testsupport::ProgramOptions options;
    options.workDir = workDir;
    for (const std::string& e : env) options.env[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
    options.inheritEnvironment = true;
    options.mergeOutput = true;
    options.timeoutMs = timeoutMs;
    const testsupport::ProgramRun run = testsupport::RunProgram(args, options);
    return {run.status, run.out};
}
