// The chain that links an entry's stages.
#include "join/stages/stage.h"

namespace quorvel {

// Links the stage by reference first, then keeps ownership so that it lives as long as the chain.
void StageChain::add(std::unique_ptr<RowStage> stage)
{
    add(*stage);
    m_owned.push_back(std::move(stage));
}

void StageChain::add(RowStage& stage)
{
    // Each stage after the first gets a Link that the previous stage gives into: a buffer of its
    // outputBytes that passes each row on to this stage, which gives to the chain's end. The
    // previous last link is redirected to the new link.
    if (!m_stages.empty()) {
        auto link = std::make_unique<Link>();
        link->row.resize(m_stages.back()->outputBytes());
        link->next = &stage;
        link->after = m_end;
        if (!m_links.empty())
            m_links.back()->after = link.get();
        m_links.push_back(std::move(link));
    }
    m_stages.push_back(&stage);
}

bool StageChain::end()
{
    // Stages end in order, so the rows one gives at its end pass through the later stages before
    // those end.
    for (std::size_t k = 0; k < m_stages.size(); ++k)
        if (!m_stages[k]->end(outputOf(k)))
            return false;
    return true;
}

bool StageChain::converts() const
{
    for (const RowStage* stage : m_stages)
        if (stage->converts())
            return true;
    return false;
}

} // namespace quorvel
