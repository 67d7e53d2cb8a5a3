/*
** dravik-diff's run over the platform and files layers: the images
** loaded, the pair judged, the script made into its output, and every
** message in plain words.
*/
#include "diff_run.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "file_read.h"
#include "file_save.h"
#include "mapped_file.h"
#include "platform.h"

const char diff_program[] = "dravik-diff";

void diff_say(std::FILE *to, const std::string &message) { std::fprintf(to, "%s: %s\n", diff_program, message.c_str()); }

namespace {

/* An image's bytes: mapped (`mapped` bytes of mapping) or in a block of
** their own (released with free()); `data` is null for an empty file.
** `facts` is what the system said of it at the open, `regular` whether
** it is a regular file, whose later state can be compared with them. */
struct loaded {
    char *data = nullptr;
    std::size_t size = 0;
    std::size_t mapped = 0;
    file_facts facts;
};

std::string cannot_read(const std::string &name, int error)
{
    return "cannot read " + name + ": " + std::strerror(error);
}

/* Load the image `name`: a regular file mapped read only where the system
** maps files, anything else (a pipe, or a system that does not map) read
** whole.  False with *why set. */
bool load(const std::string &name, loaded *image, std::string *why)
{
    int fd = open_input(name.c_str());
    if (fd < 0) {
        *why = cannot_read(name, errno);
        return false;
    }
    int error = !describe_open_file(fd, &image->facts) ? errno : image->facts.directory ? EISDIR : 0;
#if DRAVIK_MAPPED_LOAD
    if (error == 0 && image->facts.regular && image->facts.size != 0) {
        image->size = static_cast<std::size_t>(image->facts.size);
        image->data = map_file(fd, image->size);
        if (image->data != nullptr) {
            image->mapped = image->size;
            guard_mapping(image->data, image->mapped, false);
            close_file(fd);
            return true;
        }
        image->size = 0;
    }
#endif
    if (error == 0) {
        image->data = read_open_file_quietly(fd, 0, &image->size, &error);
        if (error == EFBIG) {
            *why = name + " is larger than 2 GiB - 1 bytes";
            close_file(fd);
            return false;
        }
    }
    close_file(fd);
    if (error != 0)
        *why = cannot_read(name, error);
    return error == 0;
}

/* Release what load gave; whether a page of its mapping was lost (the
** file was cut short) while it was mapped. */
bool release(loaded *image)
{
    bool lost = false;
#if DRAVIK_MAPPED_LOAD
    if (image->mapped != 0) {
        lost = unguard_mapping(image->data);
        unmap(image->data, image->mapped);
    } else
#endif
        std::free(image->data);
    *image = loaded{};
    return lost;
}

/* Whether the regular file `name` is no longer what `then` describes. */
bool changed_since(const std::string &name, const file_facts &then)
{
    if (!then.regular)
        return false;
    file_facts now;
    return !describe_file(name.c_str(), &now) || now.device != then.device || now.inode != then.inode ||
           !unwritten_since(then, now);
}

std::string bytes(std::uint64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

std::string hex_pair(int value)
{
    const char digits[] = "0123456789ABCDEF";
    return std::string{digits[(value >> 4) & 15], digits[value & 15]};
}

/* The refusal of the pair, in words. */
std::string refused(diff_refusal why, const diff_request &r, std::uint64_t old_size, std::uint64_t new_size)
{
    const std::string sizes =
        r.new_name + " (" + bytes(new_size) + ") is " + (new_size < old_size ? "shorter" : "longer") + " than " +
        r.old_name + " (" + bytes(old_size) + ")";
    switch (why) {
    case diff_refusal::shorter:
        return sizes + ": a patch script cannot shorten an image; nothing written";
    case diff_refusal::longer:
        return sizes + ": its last " + bytes(new_size - old_size) +
               " have no old bytes to check; --erased XX takes them as XX (FF for erased flash); nothing written";
    case diff_refusal::past_the_top:
        return "with --base the last byte of " + r.new_name +
               " would lie past the highest address, 0xFFFFFFFFFFFFFFFF; nothing written";
    case diff_refusal::none:
        break;
    }
    return "";
}

/* A save's failure in words, as the other tools word it; true when it
** did not fail. */
bool saved(std::FILE *to, const std::string &name, save_outcome outcome)
{
    std::string message = save_failure_text(name, outcome);
    if (message.empty())
        return true;
    diff_say(to, message);
    return false;
}

/* Where the script goes: a stream, a save in parts, or (for an output
** that is written directly, a device or a FIFO) a string saved whole at
** the end. */
struct destination {
    std::FILE *stream = nullptr;
    save_in_parts *save = nullptr;
    std::string *whole = nullptr;
    int stream_error = 0;
};

void to_destination(void *context, const char *text, std::size_t count)
{
    auto *d = static_cast<destination *>(context);
    if (d->save != nullptr)
        save_part(d->save, text, count);
    else if (d->whole != nullptr)
        d->whole->append(text, count);
    else if (d->stream_error == 0 && std::fwrite(text, 1, count, d->stream) != count)
        d->stream_error = errno != 0 ? errno : EIO;
}

} // namespace

int run_diff(std::FILE *messages, std::FILE *script_out, const diff_request &request)
{
    loaded old_file;
    loaded new_file;
    std::string why;
    if (!load(request.old_name, &old_file, &why) || !load(request.new_name, &new_file, &why)) {
        release(&old_file);
        diff_say(messages, why);
        return 2;
    }
    const diff_options &options = request.options;
    diff_refusal refusal_of_pair = refusal(old_file.size, new_file.size, options);
    if (refusal_of_pair != diff_refusal::none) {
        diff_say(messages, refused(refusal_of_pair, request, old_file.size, new_file.size));
        release(&old_file);
        release(&new_file);
        return refusal_of_pair == diff_refusal::past_the_top ? 2 : 1;
    }

    save_in_parts save;
    std::string whole;
    destination to;
    to.stream = script_out;
    const bool to_file = !request.output.empty();
    if (to_file) {
        save_outcome begun = begin_save(request.output.c_str(), save_options{false, true}, &save);
        if (!saved(messages, request.output, begun)) {
            release(&old_file);
            release(&new_file);
            return 2;
        }
        if (save.direct)
            to.whole = &whole;
        else
            to.save = &save;
    }
    diff_image old_image{request.old_name, reinterpret_cast<const unsigned char *>(old_file.data), old_file.size};
    diff_image new_image{request.new_name, reinterpret_cast<const unsigned char *>(new_file.data), new_file.size};
    diff_summary made = make_script(old_image, new_image, options, to_destination, &to);

    /* An image cut short (its lost pages read as zeros) or written while it
    ** was compared gave a script of no use. */
    std::string spoilt;
    if (changed_since(request.old_name, old_file.facts) || release(&old_file))
        spoilt = request.old_name;
    else if (changed_since(request.new_name, new_file.facts) || release(&new_file))
        spoilt = request.new_name;
    release(&old_file);
    release(&new_file);
    if (!spoilt.empty()) {
        if (to.save != nullptr)
            abandon_save(&save);
        diff_say(messages, spoilt + " changed while it was compared: " +
                               (to_file ? std::string("nothing written") : "the script written is not to be used"));
        return 2;
    }

    if (made.lines == 0)
        diff_say(messages, new_image.size == old_image.size
                               ? request.old_name + " and " + request.new_name + " are the same"
                               : request.new_name + " is " + request.old_name + " followed by " +
                                     hex_pair(options.erased) + " bytes alone: nothing to patch");
    if (!to_file) {
        if (to.stream_error == 0 && std::fflush(script_out) != 0)
            to.stream_error = errno != 0 ? errno : EIO;
        if (to.stream_error != 0) {
            diff_say(messages, std::string("cannot write the script: ") + std::strerror(to.stream_error));
            return 2;
        }
        return 0;
    }
    save_outcome outcome = to.save != nullptr
                               ? end_save(&save)
                               : save_file(request.output.c_str(), whole.data(), whole.size(), save_options{false, true});
    if (!saved(messages, request.output, outcome))
        return 2;
    diff_say(messages, "wrote " + request.output + " (" + std::to_string(made.lines) +
                           (made.lines == 1 ? " patch line, " : " patch lines, ") + bytes(made.changed) +
                           " changed)");
    return 0;
}
