// The reference expander. See reference_expand.h; the format is described
// in container/expand.h.
//
// Block by block: the pair table is read into left[] and right[] (a code
// whose left half is itself is a literal). Then every code gets the stack
// bytes its expansion takes, a literal 1, a pair max(1 + left's, right's),
// repeated over the table until nothing changes; a pair left without a
// figure lies on a cycle or leads into one. Then each packed code that
// takes at most STACK_SIZE bytes is expanded on a stack: pop a code, write
// it if it is a literal, else push its right and then its left half.
#include "reference_expand.h"

#include <algorithm>

Expanded reference_expand(const std::string& input, uint64_t most)
{
    Expanded r = {EXPAND_OK, 0, std::string()};
    size_t at = 0;
    auto next = [&]() { return at < input.size() ? (int)(unsigned char)input[at++] : -1; };
    auto fail = [&](ExpandFault fault) {
        r.fault = fault;
        r.written = r.out.size();
        return r;
    };
    while (at < input.size()) {
        int left[CODE_COUNT], right[CODE_COUNT], need[CODE_COUNT];
        for (int c = 0; c < CODE_COUNT; c++)
            left[c] = right[c] = c;
        for (int code = 0, count; code < CODE_COUNT;) {
            if ((count = next()) < 0)
                return fail(EXPAND_CUT_TABLE);
            if (count >= 128) {
                code += count - 127;
                if (code > CODE_COUNT)
                    return fail(EXPAND_SKIP_PAST_END);
                if (code == CODE_COUNT)
                    break;
                count = 0;
            }
            if (code + count + 1 > CODE_COUNT)
                return fail(EXPAND_RUN_PAST_END);
            for (int end = code + count + 1; code < end; code++) {
                int l = next(), rr = l == code ? code : next();
                if (l < 0 || rr < 0)
                    return fail(EXPAND_CUT_TABLE);
                left[code] = l;
                right[code] = rr;
            }
        }
        for (int c = 0; c < CODE_COUNT; c++)
            need[c] = left[c] == c ? 1 : 0;
        for (bool changed = true; changed;) {
            changed = false;
            for (int c = 0; c < CODE_COUNT; c++)
                if (need[c] == 0 && need[left[c]] > 0 && need[right[c]] > 0) {
                    need[c] = std::max(1 + need[left[c]], need[right[c]]);
                    changed = true;
                }
        }
        if (std::count(need, need + CODE_COUNT, 0) > 0)
            return fail(EXPAND_CYCLE);
        int high = next(), low = high < 0 ? -1 : next();
        if (low < 0)
            return fail(EXPAND_CUT_LENGTH);
        for (int n = 256 * high + low; n > 0; n--) {
            int code = next();
            if (code < 0)
                return fail(EXPAND_CUT_DATA);
            if (need[code] > STACK_SIZE)
                return fail(EXPAND_STACK_OVERFLOW);
            unsigned char stack[STACK_SIZE]; // need[code] bounds the stack
            int depth = 0;
            stack[depth++] = (unsigned char)code;
            while (depth > 0) {
                int top = stack[--depth];
                if (left[top] == top) {
                    r.out += (char)top;
                    if (r.out.size() > most)
                        return fail(EXPAND_OK);
                } else {
                    stack[depth++] = (unsigned char)right[top];
                    stack[depth++] = (unsigned char)left[top];
                }
            }
        }
    }
    return fail(EXPAND_OK);
}
