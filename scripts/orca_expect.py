"""What Orca must say, and must never say, on each step of the journey (tests/a11y/orca_journey).

Each phrase is looked for, case-insensitively, in everything Orca spoke during that step.
"""

# step: (phrases that must be heard, phrases that must not be heard)
STEPS = {
    "set-up form": (["Set up this computer", "Account key text"], []),
    "set-up error": (["Please enter the account key."], []),
    "sign-in": (["Sign in", "Digit 1 of 6 text"], []),
    "sign-in refused": (["Wrong passcode"], []),
    "dashboard": (["Dashboard", "View 2FA Records push button"], []),
    "logout question": (["Logout dialog", "Are you sure you want to log out?",
                         "Cancel push button"], []),
    "logout cancelled": (["Logout push button"], []),
    "record list": (["Vault records", "Search... text"], []),
    "into the list": (["ann@mail.io, Email, Protected, 1 of 3"], []),
    "next record": (["myshop.net, Website, Protected, 2 of 3"], []),
    "search": (["1 record shown"], ["myshop.net"]),
    "search cleared": (["3 records shown"], ["ann@mail.io"]),
    "record detail": (["Record details"], []),
    "pin revealed": (["Hide PIN push button"], []),
    "value copied": (["PC Pin copied"], []),
    "back to the list": (["Vault records", "PIN hidden, PC Pin, Protected, 3 of 3"], []),
    "add sheet": (["Add Records dialog", "Enter Email Address text"], []),
    "add sheet error": (["This field cannot be empty"], []),
    "reminders": (["Reminders", "Mail login"], []),
    "settings": (["Settings", "push button"], []),
}

# Never said on any step: unnamed containers.
NEVER = ["layered pane", "filler"]

# The PC pin of the journey's record: said only once the person has revealed it.
SECRET = "4455"
REVEAL_STEP = "pin revealed"


def judge(heard):
    """The misses in heard (step name -> phrases spoken in it, in order), as lines."""
    misses = []
    revealed = False
    for step in heard:
        said = " | ".join(heard[step])
        lowered = said.lower()
        if step == REVEAL_STEP:
            revealed = True
        wanted, unwanted = STEPS.get(step, ([], []))
        for phrase in wanted:
            if phrase.lower() not in lowered:
                misses.append("%s: not heard: %r (heard: %r)" % (step, phrase, said))
        for phrase in unwanted + NEVER:
            if phrase.lower() in lowered:
                misses.append("%s: heard what must not be said: %r" % (step, phrase))
        if not revealed and SECRET in said:
            misses.append("%s: the PIN was said before it was revealed" % step)
    for step in STEPS:
        if step not in heard:
            misses.append("%s: the journey never took this step" % step)
    return misses
