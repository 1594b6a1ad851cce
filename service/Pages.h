#pragma once

#include "service/Store.h"

#include <map>
#include <string>
#include <vector>

// The stand-in's web pages: plain HTML with inline styles, no scripts needed to use them.

// The pages' addresses are fnUserPagePath and fnBoardPagePath (rules/PinService.h).

// The sign-in form; hidden carries the authorization request's parameters back on submit.
std::string fnSignInPage(const std::map<std::string, std::string>& hidden, const std::string& error);
std::string fnErrorPage(const std::string& title, const std::string& message);
// The landing page; bSignedIn when it was reached as the redirect of a sign-in.
std::string fnLandingPage(const std::string& query);
std::string fnBoardPage(const CBoardRow& board, const std::vector<CPinRow>& pins);
std::string fnUserPage(const CUserRow& user, const std::vector<CBoardRow>& boards);
