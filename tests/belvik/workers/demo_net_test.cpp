// The demonstration that scripts/run starts, as scripts/run_demo.py --serve starts it: its peers,
// its simulator and its deployment configuration. The login worker signs in with an address
// typed by the user and opens the browser the program's own way: xdg-open, here a stand-in first
// on PATH that follows the identity provider's sign-in page to its redirect and hands that to
// the loopback address, as a user's browser does. The signed-in user is then offered version 05
// by the demonstration's update repository.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "belvik/window/identity.hpp"
#include "login_fixture.hpp"
#include "revoziz/deployment/deployment.hpp"
#include "revoziz/update/update_engine.hpp"
#include "support/subprocess.hpp"

namespace belvik::workers {
namespace {

namespace auth = revoziz::auth;
using revoziz::util::logging::ERROR;
using revoziz::util::logging::WARNING;

// The value of `name` on the line of shell assignments that run_demo.py --serve prints first.
std::string assigned(const std::string& line, const std::string& name) {
  std::istringstream words(line);
  for (std::string word; words >> word;) {
    if (!word.starts_with(name + "=")) continue;
    std::string value = word.substr(name.size() + 1);
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class DemoSignIn : public testing::LoginWorkerTest {
 protected:
  void SetUp() override {
    const std::string configuration = assigned(demo_.first_line(), "BELVIK_DEPLOYMENT");
    ASSERT_FALSE(configuration.empty()) << "run_demo.py --serve printed: " << demo_.first_line();
    deployment_ = revoziz::deployment::read_deployment(configuration);

    auth::SignInSettings sign_in = deployment_.sign_in;
    sign_in.cache_folder = folder_.path() / "identity";
    // Only a stand-in that failed would make the sign-in wait this long.
    sign_in.interactive_timeout_seconds = 60;
    demo_sign_in_.emplace(sign_in);
    http_.emplace(deployment_.http);

    // The program opens the browser with xdg-open from PATH.
    const std::filesystem::path bin = folder_.path() / "bin";
    std::filesystem::create_directories(bin);
    const std::filesystem::path launcher = bin / "xdg-open";
    std::ofstream(launcher) << "#!/bin/sh\n"
                            << "printf '%s\\n' \"$1\" >> '" << visited_file().string() << "'\n"
                            << "answer=$(curl -sS --cacert '" << deployment_.http.ca_file
                            << "' -o /dev/null -w '%{redirect_url}' \"$1\") && curl -sS -o /dev/null \"$answer\"\n";
    std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    path_.emplace("PATH", (bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str());
  }

  std::filesystem::path visited_file() const { return folder_.path() / "visited"; }

  revoziz::testing::BackgroundProcess demo_{{"/usr/bin/python3", REVOZIZ_SOURCE_DIR "/scripts/run_demo.py", "--serve",
                                             REVOZIZ_BINARY_DIR, (folder_.path() / "demo").string()}};
  revoziz::deployment::Deployment deployment_;
  std::optional<auth::ScopedSignInSettings> demo_sign_in_;
  std::optional<revoziz::net::ScopedHttpSettings> http_;
  std::optional<revoziz::testing::ScopedEnv> path_;
  revoziz::testing::LogCapture library_log_{"revoziz"};
};

TEST_F(DemoSignIn, OutsideAndOrganisationAddressesSignInAndAreOfferedTheNewVersion) {
  struct Case {
    std::string email;
    bool external;
    std::string authority;
  };
  const std::vector<Case> cases = {
      {"grace@partner.test", true, deployment_.sign_in.external_authority},
      {"ada@example.test", false, deployment_.sign_in.internal_authority},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email);
    std::filesystem::remove(visited_file());
    library_log_.clear();
    auto& work = start();
    QSignalSpy users(&work.login(), &LoginWorker::user_);
    QSignalSpy login(&work.login(), &LoginWorker::login_state_);
    work.run([&work, &c] { work.login().do_login(QString::fromStdString(c.email)); });
    EXPECT_EQ(work.phrases(), (std::vector<std::string>{"Logging in", "Login success"}))
        << ::testing::PrintToString(library_log_.messages());
    EXPECT_TRUE(library_log_.messages(ERROR).empty()) << ::testing::PrintToString(library_log_.messages(ERROR));
    EXPECT_TRUE(library_log_.messages(WARNING).empty()) << ::testing::PrintToString(library_log_.messages(WARNING));
    ASSERT_EQ(login.count(), 1);
    ASSERT_EQ(users.count(), 1);
    const auto user = users.at(0).at(0).value<UserPtr>();
    EXPECT_EQ(user->username(), c.email);
    EXPECT_TRUE(user->is_azure_user());
    EXPECT_FALSE(user->access_token().empty());

    // The browser was sent to the tenant that the address's domain chooses, and the account is
    // kept in that configuration's cache.
    const std::string visited = file_text(visited_file());
    EXPECT_TRUE(visited.starts_with(c.authority + "/authorize?")) << visited;
    const auto by_email = [&c](const revoziz::util::doc::Value& account) {
      const auto* name = account.as_map().find("username");
      return name != nullptr && name->as_text() == c.email;
    };
    EXPECT_TRUE(auth::identify_account_offline(c.external, by_email, ".", auth::Application::Belvik));
    EXPECT_FALSE(auth::identify_account_offline(!c.external, by_email, ".", auth::Application::Belvik));

    // What the update bar asks once the user is announced.
    revoziz::update::UpdateSettings updates = deployment_.update;
    updates.cache_root = folder_.path() / ("updates-" + c.email);
    revoziz::update::ScopedUpdateSettings scoped_updates(updates);
    const auto engine = revoziz::update::create_tuf_engine(program_kvid().project().str());
    engine->set_user(user);
    EXPECT_EQ(engine->check_update_available(program_kvid().version().str()), std::optional<std::string>("05"));
  }
}

}  // namespace
}  // namespace belvik::workers
