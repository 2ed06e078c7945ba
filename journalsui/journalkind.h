#pragma once

// The five views of the journals page, in the order of its journal choice.
enum class JournalKind : int { Input = 0, Output = 1, Transit = 2, Actions = 3, Statistics = 4 };
