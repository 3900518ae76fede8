// What the key dispatch and the line editing share inside the key code.
#pragma once

// How the next text event is used: no key claimed it (it came alone: typed as it is), a key's
// press claimed it and typed nothing (dropped), replace the character a key typed into the edit
// line or the chat line, append (a Windows text packet), the menus' field decides, or type it for
// the key that typed nothing itself (with the system's text to follow, or no table character).
enum { TEXT_NONE = 0, TEXT_EDIT = 1, TEXT_CHAT = 2, TEXT_PACKET = 3, TEXT_MENU = 4, TEXT_TYPE = 5, TEXT_SKIP = 6 };
extern int key_textState;
extern int key_textPos;
extern int key_textChar;  // the key table's character of the key that claimed the text, 0 for none

void Key_InitLines(void);        // empties the 32 edit lines
void Key_Console(int key);       // a key for the console's edit line
void Key_Message(int key);       // a key for the chat line
void Key_ClearChat(void);
void Key_AppendEditChar(int c);  // a text packet's character for the edit line
void Key_AppendChatChar(int c);  // ... for the chat line
void Key_ReplaceEditChar(int pos, int c);
void Key_ReplaceChatChar(int pos, int c);
void Key_RemoveEditChar(int pos);
void Key_RemoveChatChar(int pos);
// A typed character the console and the chat line cannot hold: the refused sound and a line.
void Key_RefuseTyped(int codepoint);
static const char KEY_REFUSED_SOUND[] = "menu/small/invalid.wav";
bool Key_IsDown(int key);
