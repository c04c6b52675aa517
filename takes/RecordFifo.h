// A fixed-size lock-free byte queue of whole records, one thread putting and one taking: how the
// audio thread hands a take's events and samples to the take writer without a lock or allocation.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace quillotron::takes
{
/** Records of a header and a body, put whole or not at all. The storage is allocated once, at
    construction (message thread); put (one producer) and peek/take (one consumer) never allocate,
    lock or call the system. */
class RecordFifo
{
public:
    explicit RecordFifo (int capacityBytes) : fifo (capacityBytes), storage ((size_t) capacityBytes) {}

    /** Producer. False, and nothing written, when the record does not fit. */
    template<typename Header>
    bool put (const Header& header, const void* body, int bodyBytes) noexcept
    {
        const auto total = (int) sizeof (Header) + bodyBytes;

        if (fifo.getFreeSpace() < total)
            return false;

        const auto scope = fifo.write (total);
        copyIn (scope, 0, &header, (int) sizeof (Header));

        if (bodyBytes > 0)
            copyIn (scope, (int) sizeof (Header), body, bodyBytes);

        return true;
    }

    /** Producer: a record whose body `fill` writes, bodyBytes in all, through a BodyWriter's
        add; false, and nothing written, when it does not fit. For bodies of many small pieces. */
    template<typename Header, typename Fill>
    bool putWith (const Header& header, int bodyBytes, Fill&& fill) noexcept
    {
        const auto total = (int) sizeof (Header) + bodyBytes;

        if (fifo.getFreeSpace() < total)
            return false;

        const auto scope = fifo.write (total);
        BodyWriter writer { storage.data() + scope.startIndex1, scope.blockSize1, storage.data() + scope.startIndex2 };
        writer.add (&header, (int) sizeof (Header));
        fill (writer);
        return true;
    }

    /** Writes a record's bytes in turn across the end of the storage. */
    struct BodyWriter
    {
        std::uint8_t* first;
        int leftInFirst;
        std::uint8_t* second;

        void add (const void* data, int bytes) noexcept
        {
            const auto* in = static_cast<const std::uint8_t*> (data);

            if (bytes <= leftInFirst)
            {
                std::memcpy (first, in, (size_t) bytes);
                first += bytes;
                leftInFirst -= bytes;
                return;
            }

            for (int i = 0; i < bytes; ++i)
            {
                if (leftInFirst > 0)
                {
                    *first++ = in[i];
                    --leftInFirst;
                }
                else
                {
                    *second++ = in[i];
                }
            }
        }
    };

    int getFreeSpace() const noexcept { return fifo.getFreeSpace(); }
    /** Consumer: bytes ready. */
    int getNumReady() const noexcept { return fifo.getNumReady(); }

    /** Consumer: the next record's header without taking it; false when the queue is empty. */
    template<typename Header>
    bool peek (Header& header) const noexcept
    {
        if (fifo.getNumReady() < (int) sizeof (Header))
            return false;

        int start1, size1, start2, size2;
        fifo.prepareToRead ((int) sizeof (Header), start1, size1, start2, size2);
        auto* out = reinterpret_cast<std::uint8_t*> (&header);
        std::memcpy (out, storage.data() + start1, (size_t) size1);

        if (size2 > 0)
            std::memcpy (out + size1, storage.data() + start2, (size_t) size2);

        return true;
    }

    /** Consumer: takes the next record, whose header was peeked, its body into `body` (which holds
        at least bodyBytes). */
    template<typename Header>
    void take (int bodyBytes, void* body) noexcept
    {
        int start1, size1, start2, size2;
        fifo.prepareToRead ((int) sizeof (Header) + bodyBytes, start1, size1, start2, size2);
        auto* out = static_cast<std::uint8_t*> (body);
        const auto header = (int) sizeof (Header);

        // The body begins after the header, in the first block or the second.
        const auto bodyInFirst = juce::jlimit (0, bodyBytes, size1 - header);

        if (bodyInFirst > 0)
            std::memcpy (out, storage.data() + start1 + header, (size_t) bodyInFirst);

        if (bodyBytes > bodyInFirst)
            std::memcpy (out + bodyInFirst, storage.data() + start2 + juce::jmax (0, header - size1), (size_t) (bodyBytes - bodyInFirst));

        fifo.finishedRead ((int) sizeof (Header) + bodyBytes);
    }

private:
    juce::AbstractFifo fifo;
    std::vector<std::uint8_t> storage;

    void copyIn (const juce::AbstractFifo::ScopedWrite& scope, int offset, const void* data, int bytes) noexcept
    {
        auto* in = static_cast<const std::uint8_t*> (data);
        const auto inFirst = juce::jlimit (0, bytes, scope.blockSize1 - offset);

        if (inFirst > 0)
            std::memcpy (storage.data() + scope.startIndex1 + offset, in, (size_t) inFirst);

        if (bytes > inFirst)
            std::memcpy (storage.data() + scope.startIndex2 + juce::jmax (0, offset - scope.blockSize1), in + inFirst, (size_t) (bytes - inFirst));
    }

    JUCE_DECLARE_NON_COPYABLE (RecordFifo)
};
} // namespace quillotron::takes
