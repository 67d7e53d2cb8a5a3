/*
** The message texts of dravik as the exact bytes that reach the console.
**
** Each text is spelt out in escapes so that no editor or compiler setting
** can turn it into UTF-8.  The comment above each one gives it in readable
** form.  Where a hex escape is followed by a character that is itself a
** hex digit, the literal is split ("\xE0" "B") to end the escape.
*/
#include "messages.h"

/* "\ndravik конвертер ver 1.0 (c) 2026 dravik developers\n"
** "Вызов: dravik  [0]  file.vkp  [file2.vkp [...]]\n"
** "0 означает деинсталлировать патч.\n"   (code page 866) */
const char usage_text[] =
    "\ndravik \xAA\xAE\xAD\xA2\xA5\xE0\xE2\xA5\xE0 ver 1.0 (c) 2026 dravik developers\n"
    "\x82\xEB\xA7\xAE\xA2: dravik  [0]  file.vkp  [file2.vkp [...]]\n"
    "0 \xAE\xA7\xAD\xA0\xE7\xA0\xA5\xE2 \xA4\xA5\xA8\xAD\xE1\xE2\xA0\xAB\xAB\xA8\xE0\xAE\xA2\xA0\xE2\xEC "
    "\xAF\xA0\xE2\xE7.\n";

/* "\nФайл  %s  создан. " */
const char msg_file_created[] = "\n\xD4\xE0\xE9\xEB  %s  \xF1\xEE\xE7\xE4\xE0\xED. ";

/* "\nНе могу открыть файл  %s " */
const char msg_cannot_open[] = "\n\xCD\xE5 \xEC\xEE\xE3\xF3 \xEE\xF2\xEA\xF0\xFB\xF2\xFC \xF4\xE0\xE9\xEB  %s ";

/* "\nНедостаточно памяти для загрузки файла  %s " */
const char msg_no_memory_for_file[] =
    "\n\xCD\xE5\xE4\xEE\xF1\xF2\xE0\xF2\xEE\xF7\xED\xEE \xEF\xE0\xEC\xFF\xF2\xE8 "
    "\xE4\xEB\xFF \xE7\xE0\xE3\xF0\xF3\xE7\xEA\xE8 \xF4\xE0\xE9\xEB\xE0  %s ";

/* "\nОшибка чтения файла  %s " */
const char msg_read_error[] = "\n\xCE\xF8\xE8\xE1\xEA\xE0 \xF7\xF2\xE5\xED\xE8\xFF \xF4\xE0\xE9\xEB\xE0  %s ";

/* "\nНе могу создать файл:  %s " */
const char msg_cannot_create[] = "\n\xCD\xE5 \xEC\xEE\xE3\xF3 \xF1\xEE\xE7\xE4\xE0\xF2\xFC \xF4\xE0\xE9\xEB:  %s ";

/* "\nОшибка записи файла  %s " */
const char msg_write_error[] = "\n\xCE\xF8\xE8\xE1\xEA\xE0 \xE7\xE0\xEF\xE8\xF1\xE8 \xF4\xE0\xE9\xEB\xE0  %s ";

/* "\nНедостаточно памяти. " */
const char msg_no_memory[] = "\n\xCD\xE5\xE4\xEE\xF1\xF2\xE0\xF2\xEE\xF7\xED\xEE \xEF\xE0\xEC\xFF\xF2\xE8. ";

/* "\nДанная строка должна начинаться с кавычки \":\n%s\n" */
const char msg_quote_expected[] =
    "\n\xC4\xE0\xED\xED\xE0\xFF \xF1\xF2\xF0\xEE\xEA\xE0 \xE4\xEE\xEB\xE6\xED\xE0 "
    "\xED\xE0\xF7\xE8\xED\xE0\xF2\xFC\xF1\xFF \xF1 \xEA\xE0\xE2\xFB\xF7\xEA\xE8 \":\n%s\n";

/* "\nНепарные кавычки \" в строке:\n%s\n" */
const char msg_unpaired_quotes[] =
    "\n\xCD\xE5\xEF\xE0\xF0\xED\xFB\xE5 \xEA\xE0\xE2\xFB\xF7\xEA\xE8 \" \xE2 \xF1\xF2\xF0\xEE\xEA\xE5:\n%s\n";

/* "\nНеверное имя в файле параметров  %s\n%s\n" */
const char msg_bad_parameter_name[] =
    "\n\xCD\xE5\xE2\xE5\xF0\xED\xEE\xE5 \xE8\xEC\xFF \xE2 \xF4\xE0\xE9\xEB\xE5 "
    "\xEF\xE0\xF0\xE0\xEC\xE5\xF2\xF0\xEE\xE2  %s\n%s\n";

/* "\nТребуются кавычки в строке файла параметров  %s\n%s\n" */
const char msg_parameter_quotes[] =
    "\n\xD2\xF0\xE5\xE1\xF3\xFE\xF2\xF1\xFF \xEA\xE0\xE2\xFB\xF7\xEA\xE8 \xE2 \xF1\xF2\xF0\xEE\xEA\xE5 "
    "\xF4\xE0\xE9\xEB\xE0 \xEF\xE0\xF0\xE0\xEC\xE5\xF2\xF0\xEE\xE2  %s\n%s\n";
