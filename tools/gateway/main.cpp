// sorvik-gateway --config FILE [--check]
#include <CLI/CLI.hpp>
#include <iostream>

#include "config.h"

int main(int argc, char** argv) {
    CLI::App app{"sorvik-gateway: controllers to an MQTT broker"};
    std::string configPath;
    bool check = false;
    app.add_option("--config", configPath, "the gateway's TOML file")->required();
    app.add_flag("--check", check, "validate the file and print what the gateway would do");
    CLI11_PARSE(app, argc, argv);

    sorvik::gateway::Config config;
    try {
        config = sorvik::gateway::LoadConfig(configPath);
    } catch (const sorvik::gateway::ConfigError& e) {
        std::cerr << "sorvik-gateway: " << configPath << ":" << e.Line() << ": " << e.Reason()
                  << "\n";
        return 2;
    }
    if (check) {
        std::cout << sorvik::gateway::Describe(config);
        return 0;
    }
    std::cerr << "sorvik-gateway: this build only checks configurations (--check)\n";
    return 2;
}
