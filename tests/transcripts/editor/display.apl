# The ∇ editor's displays: [⎕] writes a ∇ line and every line from the header [0] on, a line
# that begins with a label or a comment one place further left, each line folded at ⎕PW; [n⎕0]
# offers line n (or the header) for editing in place of the prompt, and the line typed then is
# read as a command line. An empty line asks again.
CLEAR WS
      ⎕PW←30
      ∇R←LONG
[1]   «R←'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'»
[2]   «L1:R←R ⍝ a comment»
[3]   «⍝ only a comment»
[4]   «[⎕]»
    ∇
[0]   R←LONG
[1]   R←'aaaaaaaaaaaaaaaaaaaaa
aaaaaaaaaaaaaaaaa'
[2]  L1:R←R ⍝ a comment
[3]  ⍝ only a comment
[4]   «[2⎕0]»
[2]  L1:R←R ⍝ a comment
«[2]L2:R←R»
[2.1] «[0⎕0]»
[0]   R←LONG
«[0]R←LONG;X»
[0.1] «»
[0.1] «[⎕0-1]»
    ∇
[0]   R←LONG;X
[1]   R←'aaaaaaaaaaaaaaaaaaaaa
aaaaaaaaaaaaaaaaa'
[1.1] «[⎕2 3]»
[2]  L2:R←R
[3]  ⍝ only a comment
[4]   «∇»
      ⍴⎕CR 'LONG'
4 42
      ⍴LONG
38
