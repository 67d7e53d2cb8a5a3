/*
** The texts that dravik writes on the console, kept in one place.
**
** The texts are bytes, not characters: the usage text is code page 866
** (the DOS console's Cyrillic), every other message code page 1251.  They
** are written as they stand with the platform's formatted output; a "%s"
** takes the file name or the line named beside the message.  Each message
** begins with a newline, so that it opens a line of its own after whatever
** came before, and ends with a blank or a newline.
*/
#ifndef DRAVIK_MESSAGES_H
#define DRAVIK_MESSAGES_H

/* Usage text, code page 866, for standard output. */
extern const char usage_text[];

/* Success report of the driver, standard output: "Файл  %s  создан." */
extern const char msg_file_created[];

/* Load failures, standard error: "Не могу открыть файл  %s",
** "Недостаточно памяти для загрузки файла  %s", "Ошибка чтения файла  %s". */
extern const char msg_cannot_open[];
extern const char msg_no_memory_for_file[];
extern const char msg_read_error[];

/* Save failures, standard error: "Не могу создать файл:  %s",
** "Ошибка записи файла  %s". */
extern const char msg_cannot_create[];
extern const char msg_write_error[];

/* Allocation failure with no file to name: "Недостаточно памяти." */
extern const char msg_no_memory[];

/* Quoted fields of the text library, standard error; "%s" takes the rest
** of the line, which then stands on a line of its own:
** "Данная строка должна начинаться с кавычки \":" (no opening quote),
** "Непарные кавычки \" в строке:" (no closing quote). */
extern const char msg_quote_expected[];
extern const char msg_unpaired_quotes[];

/* Parameter files, standard error; the first "%s" takes the file name,
** the second the rest of the line on a line of its own:
** "Неверное имя в файле параметров  %s" (no setting of that name),
** "Требуются кавычки в строке файла параметров  %s" (a string value
** without its quotes). */
extern const char msg_bad_parameter_name[];
extern const char msg_parameter_quotes[];

#endif
