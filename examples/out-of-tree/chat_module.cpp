/*
 * An example feature module, built against an installed host. It takes the place of
 * plugins/Chat.dll: its class "Loader" receives the function table and registers the handlers
 * of one object, the chat, in the forms that bind it. It publishes "Chat/Send", answers the
 * telephony plug-in's incoming calls by opening a conversation (a service and an event that
 * live as long as it), uses the plug-in's "Voicecore/Dial" by name once every module is
 * loaded, and lets the conversation go when the application is asked whether it may close.
 */
#include <sorvela/core.h>
#include <sorvela/module.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

PLUGINLINK *pluginLink = nullptr;

// One line on the debug output channel: "example chat <event> tid=<thread>[ <detail>]".
void Report(const std::string &event, const std::string &detail) {
  std::string line = "example chat " + event + " tid=" + std::to_string(GetCurrentThreadId());
  if (!detail.empty()) line += " " + detail;
  OutputDebugStringA(line.c_str());
}

// The window message that asks the chat whether the application may close.
constexpr UINT kOkToExitMessage = WM_APP + 1;

class Chat {
 public:
  // "Chat/Send", wParam: the text. Answers its length.
  int Send(const char *text) {
    Report("Send", std::string("text=") + text);
    return static_cast<int>(std::strlen(text));
  }
  // "Chat/SendShort", wParam: the text. Answers how many messages of at most `limit` it takes.
  int SendShort(const char *text, LPARAM limit) {
    return static_cast<int>((std::strlen(text) + limit - 1) / static_cast<size_t>(limit));
  }

  // Every module is loaded: the telephony plug-in's service can be called by name now.
  void ModulesLoaded() {
    const int digits = pluginLink->CallService("Voicecore/Dial", reinterpret_cast<WPARAM>("555-0199"), 0);
    const bool texting = pluginLink->ServiceExists("Texting/Send") != 0;
    Report("ModulesLoaded", "dial=" + std::to_string(digits) + " texting=" + std::to_string(texting));
    // Needed once only: the subscriber lets go of the event (safe inside its own notification).
    pluginLink->UnhookEvent(modulesLoadedHook_);
  }

  // "ExampleLine/Incoming", wParam: the caller's number, lParam: the line. Answering non-zero
  // takes the call, so no later subscriber and no default hook is asked.
  int Incoming(const char *number, LPARAM line, LPARAM answerFromLine) {
    if (line < answerFromLine || conversation_ != nullptr) return 0;
    conversation_ = pluginLink->CreateHookableEvent("Chat/Conversation");
    pluginLink->HookEvent("Chat/Conversation", LogMessage);
    reply_ = pluginLink->CreateServiceFunction2("Chat/Reply", Reply);
    Report("Answered", std::string("number=") + number);
    return 1;
  }

  // The application is asked whether it may close: the chat lets its conversation go and does
  // not object.
  int OkToExit() {
    if (conversation_ != nullptr) {
      pluginLink->DestroyServiceFunction(reply_);
      pluginLink->DestroyHookableEvent(conversation_);
      conversation_ = nullptr;
      Report("ConversationClosed", {});
    }
    return 0;
  }

  HHOOKSUB modulesLoadedHook_ = nullptr;

 private:
  // "Chat/Reply", wParam: the text; handed to the conversation's subscribers on this thread.
  static int Reply(WPARAM wParam, LPARAM) { return pluginLink->CallHookSubscribers(chat.conversation_, wParam, 0); }
  static int LogMessage(WPARAM wParam, LPARAM) {
    Report("Message", std::string("text=") + reinterpret_cast<const char *>(wParam));
    return 0;  // 0 lets the next subscriber run too
  }

  HHOOKEVENT conversation_ = nullptr;
  HSERVICE reply_ = nullptr;

 public:
  static Chat chat;  // the one chat; its handlers are registered with its address
};
Chat Chat::chat;

// The registered forms: the object first, then the call's values, then the bound value.
int SendHandler(void *chat, INT_PTR wParam, LPARAM) {
  return static_cast<Chat *>(chat)->Send(reinterpret_cast<const char *>(wParam));
}
int SendShortHandler(void *chat, WPARAM wParam, LPARAM, LPARAM limit) {
  return static_cast<Chat *>(chat)->SendShort(reinterpret_cast<const char *>(wParam), limit);
}
int ModulesLoadedHandler(void *chat, WPARAM, LPARAM) {
  static_cast<Chat *>(chat)->ModulesLoaded();
  return 0;
}
int IncomingHandler(void *chat, WPARAM wParam, LPARAM lParam, LPARAM answerFromLine) {
  return static_cast<Chat *>(chat)->Incoming(reinterpret_cast<const char *>(wParam), lParam, answerFromLine);
}
// Runs after every subscriber of "Sorvela/System/ModulesLoaded": the last start-up stage.
int StartupFinished(WPARAM, LPARAM, LPARAM stage) {
  Report("StartupFinished", "stage=" + std::to_string(stage));
  return 0;
}

// A notification to a message subscriber sends the message; the reply is the answer.
LRESULT CALLBACK ChatWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kOkToExitMessage) return Chat::chat.OkToExit();
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// A message-only window of the main thread, which runs every notification sent to it.
HWND CreateChatWindow() {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = ChatWindowProc;
  windowClass.lpszClassName = SOR_W("ExampleChatWindow");
  RegisterClassW(&windowClass);
  return CreateWindowExW(0, windowClass.lpszClassName, SOR_W(""), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                         nullptr);
}

constexpr LPARAM kShortMessageLength = 160;
constexpr LPARAM kAnswerFromLine = 1;
constexpr LPARAM kLastStage = 2;

}  // namespace

struct Loader {
  static void mInitializePluginLink(intptr_t link) { pluginLink = reinterpret_cast<PLUGINLINK *>(link); }

  // Runs on the main thread. An exception thrown here reaches the user as a message box that
  // names this module.
  static void mLoad() {
    Chat *chat = &Chat::chat;
    if (!pluginLink->CreateServiceFunctionObj("Chat/Send", SendHandler, chat))
      throw std::runtime_error("the service Chat/Send is taken already");
    pluginLink->CreateServiceFunctionObjParam("Chat/SendShort", SendShortHandler, chat, kShortMessageLength);
    chat->modulesLoadedHook_ = pluginLink->HookEventObj(SORVELA_EV_MODULESLOADED, ModulesLoadedHandler, chat);
    // The telephony plug-in loads first, so its event exists already.
    pluginLink->HookEventObjParam("ExampleLine/Incoming", IncomingHandler, chat, kAnswerFromLine);
    pluginLink->HookEventParam(SORVELA_EV_MODULESLOADED2, StartupFinished, kLastStage);
    pluginLink->HookEventMessage(SORVELA_EV_OKTOEXIT, CreateChatWindow(), kOkToExitMessage);
    Report("mLoad", {});
  }
};

SOR_MODULE(sorvela::module::Class("Loader",
                                  {sorvela::module::Method<&Loader::mInitializePluginLink>("mInitializePluginLink"),
                                   sorvela::module::Method<&Loader::mLoad>("mLoad")}))
