# )VARS, )FNS, )OPS and )NMS: classes, order by first character, start strings and ranges,
# columns one wider than the longest name, wrapping at ⎕PW and names longer than a line.
CLEAR WS
      )FNS
      )VARS
      ⎕FX 'ALPHA' 'A←1'
ALPHA
      ⎕FX 'ABLE' 'A←1'
ABLE
      ⎕FX 'BETA' 'A←1'
BETA
      ⎕FX 'CAB' 'A←1'
CAB
      ⎕FX 'C' 'A←1'
C
      ⎕FX 'DELTA' 'A←1'
DELTA
      ⎕FX 'Z←(F OP) R' 'Z←R'
OP
      ⎕FX 'Z←(F DOP G) R' 'Z←R'
DOP
      ⎕FX 'aa' 'A←1'
aa
      ⎕FX '∆X' 'A←1'
∆X
      V1←1
      V2←2
      )FNS
ABLE  ALPHA BETA  C     CAB   DELTA aa    ∆X
      )fns
ABLE  ALPHA BETA  C     CAB   DELTA aa    ∆X
      )FNS A-C
ABLE  ALPHA BETA  C     CAB
      )FNS AB-CA
ABLE  ALPHA BETA  CAB
      )FNS A - B BE-
ABLE  ALPHA BETA
BETA  CAB   DELTA aa    ∆X
      )FNS AB C
ABLE
C   CAB
      )FNS B-
BETA  C     CAB   DELTA aa    ∆X
      )FNS -B
ABLE  ALPHA BETA
      )FNS Z
      )FNS A 9
INCORRECT COMMAND
      )FNS 9
INCORRECT COMMAND
      )VARS 0
INCORRECT COMMAND
      )FNS A+
INCORRECT COMMAND
      )FNS -
ABLE  ALPHA BETA  C     CAB   DELTA aa    ∆X
      )OPS
DOP OP
      )VARS
V1 V2
      )VARS V2-
V2
      )NMS
ABLE.3  ALPHA.3 BETA.3  C.3     CAB.3   DELTA.3 DOP.4   OP.4    V1.2
V2.2    aa.3    ∆X.3
      ⎕PW←30
      )NMS
ABLE.3  ALPHA.3 BETA.3
C.3     CAB.3   DELTA.3
DOP.4   OP.4    V1.2
V2.2    aa.3    ∆X.3
      ⎕FX 'AVERYLONGFUNCTIONNAMEWHICHISLONGERTHANTHEPRINTWIDTH' 'A←1'
AVERYLONGFUNCTIONNAMEWHICHISLO
»      NGERTHANTHEPRINTWIDTH
      )FNS A-B
ABLE
ALPHA
AVERYLONGFUNCTIONNAMEWHICHISLO
NGERTHANTHEPRINTWIDTH
BETA
